#pragma once

#include <tessra/appkit/TableView.h>
#include <tessra/appkit/ViewController.h>
#include <tessra/classic_controls/SmallViews.h>
#include <tessra/classic_records/QRVEvent.h>
#include <tessra/classic_records/QRVItem.h>
#include <tessra/classic_volumes/LocalItemOpener.h>

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace tessra::zvwsdk {
class ZVWRestClient;
}

namespace tessra::classic_browser {

class QRVDownloadThumbnailOperationManager;
class ThumbnailImageCache;

// The overlay of the recent-events panel: a spinner while loading, "No
// Activity Log" when there is nothing, or a failure's text.
class RecentEventLoadingView : public QWidget {
    Q_OBJECT
public:
    struct Loading { };
    struct Empty { };
    struct Failed {
        QString message;
    };
    using State = std::variant<Loading, Empty, Failed>;

    explicit RecentEventLoadingView(QWidget* parent = nullptr);

    const State& state() const { return m_state; }
    void setState(State state);
    QLabel* label() const { return m_label; }
    classic_controls::ProgressSpinner* progressIndicator() const { return m_progressIndicator; }

private:
    State m_state = Loading {};
    QPointer<QLabel> m_label;
    QPointer<classic_controls::ProgressSpinner> m_progressIndicator;
};

// Opens a picked event's item (the local item opener in the program).
using RecentEventItemOpener = std::function<classic_volumes::LocalItemOpenResult(const classic_records::QRVItem&)>;

// What the panel talks to; the shared ones when left out.
struct RecentEventsEnvironment {
    zvwsdk::ZVWRestClient* client = nullptr;
    RecentEventItemOpener opener = {};
    QRVDownloadThumbnailOperationManager* thumbnails = nullptr;
    ThumbnailImageCache* cache = nullptr;
};

// The recent-events panel: the latest page of activity events, one row each,
// and the item of a picked row opened. Loads once, when its view loads.
class RecentEventsViewController : public appkit::ViewController,
                                   public appkit::TableViewDataSource,
                                   public appkit::TableViewDelegate {
    Q_OBJECT
public:
    struct Loading { };
    struct OpeningContent { };
    struct Completed { };
    struct Failed {
        QString message;
    };
    using State = std::variant<Failed, Loading, OpeningContent, Completed>;

    explicit RecentEventsViewController(RecentEventsEnvironment environment = {}, QObject* parent = nullptr);
    ~RecentEventsViewController() override;

    // From the layout "RecentEvents", identifier "RecentEventsViewController".
    static std::unique_ptr<RecentEventsViewController> instantiate();

    const State& state() const { return m_state; }
    void setState(State state);
    const std::optional<classic_records::QRVEventResponse>& response() const { return m_response; }

    appkit::TableView* tableView() const { return m_tableView; }
    RecentEventLoadingView* loadingView() const { return m_loadingView; }
    // The overlay is on the panel's view now.
    bool isLoadingViewShown() const;

    void loadEvents();
    bool shouldSelectRow(int row) const;
    // What a pick of `row` (-1: none) does.
    void selectionDidChange(int row);
    void openContent(const classic_records::QRVItem& item);

    // appkit::TableViewDataSource, appkit::TableViewDelegate
    int numberOfRows(const appkit::TableView& table) const override;
    appkit::TableCellView* viewForRow(appkit::TableView& table, int row) override;

protected:
    std::unique_ptr<QWidget> loadView() override;
    void viewDidLoad() override;

private:
    void updateViews(const State& state);
    void showLoadingView();
    void hideLoadingView();
    const classic_records::QRVEvent* eventAt(int row) const;

    RecentEventsEnvironment m_environment;
    zvwsdk::ZVWRestClient& m_client;
    State m_state = Completed {};
    std::optional<classic_records::QRVEventResponse> m_response;
    QPointer<appkit::TableView> m_tableView;
    QPointer<RecentEventLoadingView> m_loadingView;
    std::shared_ptr<RecentEventsViewController*> m_alive;
};

} // namespace tessra::classic_browser
