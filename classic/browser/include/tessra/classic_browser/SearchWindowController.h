#pragma once

#include <tessra/appkit/Alert.h>
#include <tessra/appkit/WindowController.h>
#include <tessra/classic_browser/SearchResult.h>
#include <tessra/classic_browser/SearchResultsViewController.h>
#include <tessra/classic_records/QRVItem.h>
#include <tessra/classic_records/QRVUsersManager.h>

#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>
#include <variant>

namespace tessra::zvwsdk {
class ZVWRestClient;
}

namespace tessra::classic_browser {

class SearchWindowController;

// The application shell's windows the search window opens, and its
// will-close notice.
class SearchWindowShell {
public:
    virtual ~SearchWindowShell() = default;
    virtual void showCommentWindow(const QString& path) = 0;
    virtual void showItemMailWindow(const QStringList& paths) = 0;
    virtual void showMetadataWindow(const QString& path) = 0;
    virtual void showShareLinkWindow(const QStringList& paths) = 0;
    virtual void showVideoStreamingWindow(const classic_records::QRVItem& item) = 0;
    virtual void viewOnWeb(const QString& path) = 0;
    virtual void searchWindowControllerWillClose(SearchWindowController& controller) = 0;
};

// How the search window reaches mounted volumes: the relay and the mounter
// (see classic_volumes), the desktop's opening of files.
class SearchWindowMounting {
public:
    // A mount failure by its case name ("failedToLaunchStone",
    // "failedToPrepareAFPURL", "invalidCloudHome", "notAuthorized").
    struct MountFailure {
        QString caseName;
    };
    virtual ~SearchWindowMounting() = default;
    // None when the volumes folder cannot be listed.
    virtual std::optional<QStringList> connectedVolumePaths() = 0;
    // The workspace's open of a local file or folder; false when refused.
    virtual bool openFile(const QString& path) = 0;
    virtual std::optional<MountFailure> launchStone() = 0;
    // The relay settings' secure port.
    virtual qint64 securePort() = 0;
    virtual std::variant<QUrl, MountFailure> constructAFPURL(const classic_records::QRVVolume& volume, qint64 port) = 0;
    // Starts mounting; its outcome is not awaited.
    virtual void openVolumeURL(const classic_records::QRVVolume& volume, const QUrl& url) = 0;
};

struct SearchWindowServices {
    SearchWindowShell* shell = nullptr;
    SearchWindowMounting* mounting = nullptr;
    zvwsdk::ZVWRestClient* client = nullptr; // none: the shared client
    const classic_records::QRVUsersManager* accounts = nullptr; // none: the shared cache
    SearchResultsServices results = {};
};

// The classic client's search window: the field with its recent searches,
// the results view it hosts, the item commands and the opening of hits,
// mounting their volume first when needed.
class SearchWindowController : public appkit::WindowController,
                               public appkit::Dismissible,
                               public SearchResultsViewControllerDelegate {
    Q_OBJECT
public:
    static inline const QString searchPath = QStringLiteral("/folders/0/search");
    static constexpr int maximumRecentSearches = 10;
    // Room for the result rows with their thumbnails; the user's own size is kept by the shell.
    static constexpr QSize firstSize { 640, 600 };
    // The recent-searches menu's tags.
    enum RecentsMenuTag { recentsTitleTag = 1000, recentsItemsTag = 1001, clearTag = 1002, noRecentsTag = 1003 };

    explicit SearchWindowController(SearchWindowServices services, QObject* parent = nullptr);
    ~SearchWindowController() override;

    void searchAction();
    void search(const QString& term);
    void closeWindowAction();
    void dismiss() override;

    void openItem(const classic_records::QRVItem& item, const QString& localFullPath);
    void performAction(SearchResultItemAction action, const classic_records::QRVItem& item) override;
    void performAction(SearchResultItemAction action, const std::vector<classic_records::QRVItem>& items) override;
    QWidget* searchResultsSheetWindow() override { return window(); }

    void setUpSearchMenu();
    void cancelThumbnailOperations();
    void reloadSearchResults();
    bool isConnectedVolume(const QString& path);
    QStringList localFullPaths(const std::vector<classic_records::QRVItem>& items) const;

    const std::optional<SearchResult>& searchResult() const { return m_searchResult; }
    SearchResultsViewController* searchResultsViewController() const { return m_results; }
    QLineEdit* searchField() const { return m_searchField; }
    QMenu* searchMenu() const { return m_searchMenu.get(); }
    const QStringList& recentSearches() const { return m_recentSearches; }

protected:
    std::unique_ptr<QWidget> loadWindow() override;
    void windowDidLoad() override;
    bool windowShouldClose() override;
    void windowWillClose() override;

private:
    void searchFinished(std::optional<SearchResult> result);
    void rememberSearch(const QString& term);
    void rebuildRecentItems();
    void showAlert(const QString& message, appkit::AlertStyle style);
    zvwsdk::ZVWRestClient& client() const;
    const classic_records::QRVUsersManager& accounts() const;

    SearchWindowServices m_services;
    QPointer<SearchResultsViewController> m_results;
    QPointer<QLineEdit> m_searchField;
    std::unique_ptr<QMenu> m_searchMenu;
    QStringList m_recentSearches; // for the session
    std::optional<SearchResult> m_searchResult;
    std::shared_ptr<SearchWindowController*> m_self;
    quint64 m_searchGeneration = 0;
};

} // namespace tessra::classic_browser
