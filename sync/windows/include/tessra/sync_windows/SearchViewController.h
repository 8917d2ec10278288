#pragma once

#include "tessra/sync_windows/SearchResultsModel.h"

#include <tessra/appkit/ViewController.h>
#include <tessra/common/TessraBackend.h>
#include <tessra/fileprovider/Manager.h>
#include <tessra/foundation/Clock.h>
#include <tessra/foundation/DispatchTimer.h>
#include <tessra/logging/Logger.h>
#include <tessra/system/ItemRevealer.h>

#include <QPointer>

#include <chrono>
#include <memory>
#include <optional>

class QLineEdit;
class QProgressBar;
class QTableView;

namespace tessra::common {
class OAuthManager;
}

namespace tessra::sync_windows {

// What the search window uses besides the host; null members take the
// process's own (the default clock, the shared OAuth manager, the file
// manager on the session bus).
struct SearchDependencies {
    foundation::Clock* clock = nullptr;
    common::OAuthManager* oauth = nullptr;
    system::ItemRevealer* revealer = nullptr;
};

// The search window's content: a keyword field and the hits of the last
// search. Typing searches 2 s after the last edit, Return at once; Return or
// a double click in the table reveals the hit in the file manager. Main
// thread only.
class SearchViewController final : public appkit::ViewController {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds typingWait { 2 };
    // The top band of the content that drags the window.
    static constexpr int dragBandHeight = 100;
    static constexpr const char* hotKeyText = "Ctrl+Alt+J";

    explicit SearchViewController(SearchDependencies dependencies = {});
    ~SearchViewController() override;

    // Outlets.
    QLineEdit* keywordField() const { return m_keywordField; }
    QTableView* itemsTableView() const { return m_itemsTableView; }
    QProgressBar* searchIndicator() const { return m_searchIndicator; }
    QWidget* searchIndicatorView() const { return m_searchIndicatorView; }

    const std::vector<common::ZVWItem>& searchItems() const { return m_model->items(); }
    bool hasBackend() const { return m_backend.has_value(); }
    bool isSearchPending() const { return m_pending.has_value(); }
    bool isIndicatorAnimating() const { return m_indicatorAnimating; }

    static bool isInDragBand(int yInView) { return yInView < dragBandHeight; }

    // The keyword field's edit, Return and Escape; the table's Return/Enter and
    // double click.
    void controlTextDidChange();
    void insertNewline();
    void cancelOperation();
    void keyDownInTable();
    void tableViewDoubleAction(int row);

protected:
    std::unique_ptr<QWidget> loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct PendingSearch {
        quint64 generation;
        QString keyword;
        bool focusTableAfter;
    };

    QString trimmedKeyword() const;
    void cancelSearchTask();
    void startSearch(const QString& keyword, std::chrono::seconds wait, bool focusTableAfter);
    void sendSearch(quint64 generation);
    void finishSearch(quint64 generation, foundation::Result<common::ZVWSearchResponse> answer);
    void showBusy();
    void showResults();
    // The busy bar stops; the list stays as it is (a reveal's end, Escape).
    void hideBusy();
    void stopIndicator();
    void clearList();
    void applyResultsDisplay();
    void reveal(int row, const QString& operation);

    SearchDependencies m_dependencies;
    foundation::Clock& m_clock;
    logging::Logger m_logger;
    std::optional<common::TessraBackend> m_backend;
    std::shared_ptr<fileprovider::Manager> m_manager;
    std::unique_ptr<SearchResultsModel> m_model;
    std::unique_ptr<system::ItemRevealer> m_ownRevealer;
    std::optional<PendingSearch> m_pending;
    std::unique_ptr<foundation::DispatchTimer> m_wait;
    quint64 m_generation = 0;
    bool m_indicatorAnimating = false;

    QLineEdit* m_keywordField = nullptr;
    QTableView* m_itemsTableView = nullptr;
    QProgressBar* m_searchIndicator = nullptr;
    QWidget* m_searchIndicatorView = nullptr;
};

} // namespace tessra::sync_windows
