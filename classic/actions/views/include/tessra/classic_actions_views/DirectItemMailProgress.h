#pragma once

#include <tessra/appkit/ViewController.h>
#include <tessra/appkit/WindowController.h>
#include <tessra/classic_actions/QRVDirectItemMail.h>
#include <tessra/classic_actions/QRVDirectItemMailOperation.h>
#include <tessra/foundation/Clock.h>
#include <tessra/foundation/Observable.h>

#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QTableWidget>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <mutex>
#include <vector>

// The list of running direct item mails, one row per operation of the shared
// queue, and a plain list of local files. Views on the main thread only; a
// row's observation handlers run on the operation's threads and only store
// counters and post to the main queue.
namespace tessra::classic_actions_views {

class DirectItemMailProgressTableCellView : public QWidget {
    Q_OBJECT
public:
    // Status updates closer than this to the last shown one are skipped (not
    // the one at 100%).
    static constexpr std::chrono::milliseconds updateInterval { 100 };

    explicit DirectItemMailProgressTableCellView(
        foundation::Clock& clock = foundation::defaultClock(), QWidget* parent = nullptr);
    ~DirectItemMailProgressTableCellView() override;

    void configure(const std::shared_ptr<classic_actions::QRVDirectItemMailOperation>& operation);
    void startObserving();
    void stopObserving();
    // The row's first display, before the observations report.
    void updateProgress();
    // Shows the fraction sent with the counters (main thread).
    void showFraction(double fraction);
    bool isObserving() const;
    std::shared_ptr<classic_actions::QRVDirectItemMailOperation> operation() const { return m_operation.lock(); }

    QLabel* itemImageView() const { return m_itemImageView; }
    QLabel* nameLabel() const { return m_nameLabel; }
    QLabel* timeLabel() const { return m_timeLabel; }
    QProgressBar* progressIndicator() const { return m_progressIndicator; }
    // The bar's value within 0 to 1; none while indeterminate.
    std::optional<double> progressValue() const;

private:
    // What the handlers share with the cell: the counters, and the cell
    // itself, forgotten (on the main thread) when it goes.
    struct Shared {
        std::atomic<quint64> expected { 0 };
        std::atomic<quint64> operated { 0 };
        DirectItemMailProgressTableCellView* cell = nullptr; // main thread only
    };

    void setBar(std::optional<double> fraction);
    QString countsText(double fraction) const;

    foundation::Clock& m_clock;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    std::weak_ptr<classic_actions::QRVDirectItemMailOperation> m_operation;
    mutable std::mutex m_lock;
    bool m_observing = false;
    std::vector<foundation::ObservationToken> m_tokens;
    foundation::Clock::TimePoint m_lastUpdateTime;
    QPointer<QLabel> m_itemImageView;
    QPointer<QLabel> m_nameLabel;
    QPointer<QLabel> m_timeLabel;
    QPointer<QProgressBar> m_progressIndicator;
};

class DirectItemMailProgressViewController : public appkit::ViewController {
    Q_OBJECT
public:
    static constexpr int rowHeight = 60;

    // The shared manager and clock when none.
    explicit DirectItemMailProgressViewController(classic_actions::QRVDirectItemMailManager* manager = nullptr,
        foundation::Clock* clock = nullptr, QObject* parent = nullptr);
    static std::unique_ptr<DirectItemMailProgressViewController> instantiate();

    // The openers call it each time they show the list: true while nothing runs.
    void showEmptyView(bool show);
    bool isEmptyViewShown() const;
    // Rows for the manager's operations as they are now.
    void reloadData();
    int numberOfRows() const;
    // The row's cell; none for a row without a view.
    DirectItemMailProgressTableCellView* cellAtRow(int row) const;

    QTableWidget* tableView() { return (view(), m_tableView); }
    QWidget* emptyView() { return (view(), m_emptyView); }
    QLabel* emptyLabel() { return (view(), m_emptyLabel); }

protected:
    std::unique_ptr<QWidget> loadView() override;
    void viewDidLoad() override;

private:
    classic_actions::QRVDirectItemMailManager& m_manager;
    foundation::Clock& m_clock;
    QPointer<QTableWidget> m_tableView;
    QPointer<QWidget> m_emptyView;
    QPointer<QLabel> m_emptyLabel;
};

class DirectItemMailProgressWindowController : public appkit::WindowController, public appkit::Dismissible {
    Q_OBJECT
public:
    explicit DirectItemMailProgressWindowController(
        std::unique_ptr<DirectItemMailProgressViewController> content = nullptr, QObject* parent = nullptr);
    static std::unique_ptr<DirectItemMailProgressWindowController> instantiate();

    DirectItemMailProgressViewController* progressViewController() const;
    void closeWindowAction();
    void dismiss() override;

protected:
    std::unique_ptr<QWidget> loadWindow() override;
    void windowDidLoad() override;

private:
    std::unique_ptr<DirectItemMailProgressViewController> m_pending;
};

// A plain list of local files: the name and the icon of each.
class ItemsViewController : public appkit::ViewController {
    Q_OBJECT
public:
    explicit ItemsViewController(QObject* parent = nullptr);
    static std::unique_ptr<ItemsViewController> instantiate();

    const QList<QUrl>& urls() const { return m_urls; }
    // Set before the list shows.
    void setUrls(QList<QUrl> urls);
    QListWidget* tableView() { return (view(), m_tableView); }

protected:
    std::unique_ptr<QWidget> loadView() override;

private:
    void fill();

    QList<QUrl> m_urls;
    QPointer<QListWidget> m_tableView;
};

} // namespace tessra::classic_actions_views
