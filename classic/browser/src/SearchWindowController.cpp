/*
 * Runs the search window. A term from the field goes to the REST client, the decoded answer is
 * kept and shown by a child results controller, and actions on result items are passed to the
 * shell or the mounting service. A generation counter ties answers to the newest search, and a
 * shared self pointer, emptied in the destructor, keeps late ones off a dead controller. The field
 * and the results controller exist only once the window has loaded, so the methods that search ask
 * for the window first.
 */
#include "tessra/classic_browser/SearchWindowController.h"

#include "BrowserLog.h"
#include "tessra/classic_browser/ThumbnailOperations.h"

#include <tessra/classic_controls/AlertAdditions.h>
#include <tessra/classic_records/JSONDecodeError.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QAction>
#include <QFileInfo>
#include <QStyle>
#include <QVBoxLayout>

namespace tessra::classic_browser {

using classic_records::QRVItem;
namespace L = classic_texts::LocalizedStrings;

namespace {

QString lastComponent(const QString& path)
{
    return path.section(QLatin1Char('/'), -1);
}

} // namespace

SearchWindowController::SearchWindowController(SearchWindowServices services, QObject* parent)
    : WindowController(parent)
    , m_services(std::move(services))
    , m_self(std::make_shared<SearchWindowController*>(this))
{
    // The shell and the mounting service have no fallback and are dereferenced unchecked later on,
    // so the caller must supply both; a missing client or accounts manager is replaced by the
    // shared one on use.
    Q_ASSERT(m_services.shell != nullptr && m_services.mounting != nullptr);
}

SearchWindowController::~SearchWindowController()
{
    // Late answers find no controller.
    *m_self = nullptr;
    m_searchResult.reset();
    // The base class owns the results controller, which therefore outlives this destructor body;
    // clearing the delegate stops it from calling back into a half-destroyed object.
    if (m_results) {
        m_results->setDelegate(nullptr);
    }
}

zvwsdk::ZVWRestClient& SearchWindowController::client() const
{
    return m_services.client != nullptr ? *m_services.client : zvwsdk::ZVWRestClient::sharedClient();
}

const classic_records::QRVUsersManager& SearchWindowController::accounts() const
{
    return m_services.accounts != nullptr ? *m_services.accounts : classic_records::QRVUsersManager::sharedManager();
}

std::unique_ptr<QWidget> SearchWindowController::loadWindow()
{
    auto window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_searchField = new QLineEdit(window.get());
    layout->addWidget(m_searchField);
    window->resize(520, 600);
    return window;
}

void SearchWindowController::windowDidLoad()
{
    QWidget* const host = window();
    m_searchField->setPlaceholderText(L::searchTextfieldPlaceholderExample());
    // Return searches; typing alone does not.
    QObject::connect(m_searchField, &QLineEdit::returnPressed, this, [this] { searchAction(); });
    // Gaps in the results services are filled from this window's, so that rows and searches use
    // the same client and accounts unless others were given.
    SearchResultsServices results = m_services.results;
    if (results.accounts == nullptr) {
        results.accounts = m_services.accounts;
    }
    if (results.client == nullptr) {
        results.client = m_services.client;
    }
    auto controller = std::make_unique<SearchResultsViewController>(results);
    m_results = controller.get();
    m_results->setDelegate(this);
    setContentViewController(std::move(controller));
    setUpSearchMenu();
    host->setWindowTitle(L::searchWindowTitle());
}

void SearchWindowController::setUpSearchMenu()
{
    m_searchMenu = std::make_unique<QMenu>(QStringLiteral("Search Menu"));
    rebuildRecentItems();
    QAction* recents = m_searchField->addAction(
        m_searchField->style()->standardIcon(QStyle::SP_FileDialogContentsView), QLineEdit::LeadingPosition);
    QObject::connect(recents, &QAction::triggered, this, [this] {
        m_searchMenu->popup(m_searchField->mapToGlobal(QPoint(0, m_searchField->height())));
    });
}

// Builds the menu anew from m_recentSearches. Whatever changes that list has to call this
// afterwards, as the entries hold copies of the terms. A recent entry puts its term in the field
// and runs searchAction, so it acts like typing the term and pressing Return.
void SearchWindowController::rebuildRecentItems()
{
    m_searchMenu->clear();
    const auto tagged = [this](const QString& title, int tag) {
        QAction* action = m_searchMenu->addAction(title);
        action->setData(tag);
        return action;
    };
    tagged(L::searchRecentsMenuTitle(), recentsTitleTag)->setEnabled(false);
    if (m_recentSearches.isEmpty()) {
        tagged(L::searchRecentsMenuNoRecentSearches(), noRecentsTag)->setEnabled(false);
    }
    for (const QString& term : m_recentSearches) {
        QAction* entry = tagged(term, recentsItemsTag);
        QObject::connect(entry, &QAction::triggered, this, [this, term] {
            m_searchField->setText(term);
            searchAction();
        });
    }
    m_searchMenu->addSeparator()->setData(static_cast<int>(recentsTitleTag));
    QAction* clear = tagged(L::searchRecentsMenuClear(), clearTag);
    clear->setEnabled(!m_recentSearches.isEmpty());
    QObject::connect(clear, &QAction::triggered, this, [this] {
        m_recentSearches.clear();
        rebuildRecentItems();
    });
}

// Keeps the list newest first and free of duplicates. With "b", "a" stored, searching "a" first
// leaves "b", then gives "a", "b". Beyond maximumRecentSearches the oldest terms drop off the end.
void SearchWindowController::rememberSearch(const QString& term)
{
    m_recentSearches.removeAll(term);
    m_recentSearches.prepend(term);
    while (m_recentSearches.size() > maximumRecentSearches) {
        m_recentSearches.removeLast();
    }
    rebuildRecentItems();
}

// An empty field does nothing, so a running search and the shown results stay as they are. Other
// text, blanks included, is remembered and searched; calling search() directly skips the history.
void SearchWindowController::searchAction()
{
    window();
    const QString term = m_searchField->text();
    if (term.isEmpty()) {
        return;
    }
    rememberSearch(term);
    search(term);
}

void SearchWindowController::search(const QString& term)
{
    window();
    client().cancelTaskWithHTTPMethod(QStringLiteral("GET"), searchPath);
    // Finds the thumbnails through m_searchResult, which still holds the old items here, so it has
    // to run before a new result replaces them.
    cancelThumbnailOperations();
    m_results->view();
    m_results->tableView()->setEnabled(false);
    m_results->showLoadingView(true);
    m_results->summaryTextField()->setText(L::searchSearching(term));
    // Only the newest search may change the views: a cancelled one still answers.
    const quint64 generation = ++m_searchGeneration;
    std::weak_ptr<SearchWindowController*> weak = m_self;
    // Turns a callback back into a controller, or null when the answer is to be ignored. If "a" is
    // searched as generation 1 and "b" as 2, the answer for "a" finds m_searchGeneration at 2,
    // gets null and leaves the views alone.
    const auto current = [weak, generation]() -> SearchWindowController* {
        const auto self = weak.lock();
        SearchWindowController* controller = self ? *self : nullptr;
        return controller != nullptr && controller->m_searchGeneration == generation ? controller : nullptr;
    };
    client().searchItemsWithTerm(
        term,
        [current, term](const foundation::Dictionary& answer) {
            SearchWindowController* self = current();
            if (self == nullptr) {
                return;
            }
            // An answer that can't be decoded is handled like a failed request, so that the
            // loading view still goes away and the table is enabled again.
            try {
                self->searchFinished(SearchResult(foundation::Value(answer), term));
            } catch (const classic_records::JSONDecodeError& error) {
                TESSRA_LOG_ERROR(browserLogger(), "search(with:)",
                    QStringLiteral("[SearchWindowController][search] ") + QString::fromUtf8(error.what()));
                self->searchFinished(std::nullopt);
            }
        },
        [current](const foundation::Error& error) {
            SearchWindowController* self = current();
            if (self == nullptr) {
                return;
            }
            TESSRA_LOG_ERROR(browserLogger(), "search(with:)",
                QStringLiteral("[SearchWindowController][search] failure | ") + error.localizedDescription());
            self->searchFinished(std::nullopt);
        },
        &foundation::mainQueue());
}

void SearchWindowController::searchFinished(std::optional<SearchResult> result)
{
    // A failed or unreadable answer keeps what is shown.
    if (result) {
        m_searchResult = std::move(result);
    }
    reloadSearchResults();
}

// Undoes what search() did to the views, so it has to run after failures too. In that case
// m_searchResult is the earlier result, or empty if none has arrived yet, and is handed over
// again.
void SearchWindowController::reloadSearchResults()
{
    m_results->showEmptyView(false);
    m_results->showLoadingView(false);
    m_results->tableView()->setEnabled(true);
    m_results->setSearchResult(m_searchResult);
    m_results->reloadSearchResult();
}

// Without a held result there are no items to look up, and items without an identifier are passed
// over. An injected cancelThumbnail is used instead of the shared manager, not in addition to it.
void SearchWindowController::cancelThumbnailOperations()
{
    if (!m_searchResult) {
        return;
    }
    for (const QRVItem& item : m_searchResult->items()) {
        if (!item.identifier) {
            continue;
        }
        if (m_services.results.cancelThumbnail) {
            m_services.results.cancelThumbnail(*item.identifier);
        } else {
            // Also the downloads still waiting in the shared queue, which
            // have no request to cancel yet.
            QRVDownloadThumbnailOperationManager::shared().cancelOperationWithItemID(*item.identifier);
        }
    }
}

void SearchWindowController::closeWindowAction()
{
    client().cancelTaskWithHTTPMethod(QStringLiteral("GET"), searchPath);
    cancelThumbnailOperations();
    ++m_searchGeneration; // an answer still on its way is dropped
    close();
}

void SearchWindowController::dismiss() { closeWindowAction(); }

// Refuses the close at hand and posts closeWindowAction to the main queue instead, so that
// requests are withdrawn before close() runs. The QPointer is checked there because the controller
// may be gone by then.
bool SearchWindowController::windowShouldClose()
{
    QPointer<SearchWindowController> weak(this);
    foundation::mainQueue().post([weak] {
        if (!weak.isNull()) {
            weak->closeWindowAction();
        }
    });
    return false;
}

void SearchWindowController::windowWillClose()
{
    m_services.shell->searchWindowControllerWillClose(*this);
}

// An unavailable list of volumes counts as not connected, which sends openItem down the mounting
// route.
bool SearchWindowController::isConnectedVolume(const QString& path)
{
    const auto connected = m_services.mounting->connectedVolumePaths();
    return connected && connected->contains(path);
}

// Items without a local path are left out: three items of which one has no path give two entries,
// and the list may be empty.
QStringList SearchWindowController::localFullPaths(const std::vector<QRVItem>& items) const
{
    QStringList paths;
    for (const QRVItem& item : items) {
        if (const auto path = item.localFullPath(accounts())) {
            paths.append(*path);
        }
    }
    return paths;
}

void SearchWindowController::showAlert(const QString& message, appkit::AlertStyle style)
{
    classic_controls::presentAlertSheetWithWindow(classic_controls::standardAlertMessage(message, style), window());
}

// One item goes to the single-item overload. Several are accepted only by mail and link sharing,
// which take a list of paths; other actions show an alert and do nothing else.
void SearchWindowController::performAction(SearchResultItemAction action, const std::vector<QRVItem>& items)
{
    if (items.empty()) {
        return;
    }
    if (items.size() == 1) {
        performAction(action, items.front());
        return;
    }
    switch (action) {
    case SearchResultItemAction::itemMail:
        m_services.shell->showItemMailWindow(localFullPaths(items));
        break;
    case SearchResultItemAction::shareLink:
        m_services.shell->showShareLinkWindow(localFullPaths(items));
        break;
    default:
        showAlert(L::searchAlertMultipleSelection(), appkit::AlertStyle::Informational);
        break;
    }
}

// For an item without a local path, mail and link sharing are still called, with an empty list,
// and video streaming gets the item itself; the other actions do nothing.
void SearchWindowController::performAction(SearchResultItemAction action, const QRVItem& item)
{
    const std::optional<QString> path = item.localFullPath(accounts());
    const QStringList paths = path ? QStringList { *path } : QStringList {};
    SearchWindowShell& shell = *m_services.shell;
    switch (action) {
    case SearchResultItemAction::comment:
        if (path) {
            shell.showCommentWindow(*path);
        }
        break;
    case SearchResultItemAction::itemMail:
        shell.showItemMailWindow(paths);
        break;
    case SearchResultItemAction::metadata:
        if (path) {
            shell.showMetadataWindow(*path);
        }
        break;
    case SearchResultItemAction::openFile:
        if (path) {
            openItem(item, *path);
        }
        break;
    case SearchResultItemAction::openParentFolder:
        if (path) {
            // Drops the last component, so "/Volumes/Docs/a.txt" becomes "/Volumes/Docs".
            openItem(item, path->section(QLatin1Char('/'), 0, -2));
        }
        break;
    case SearchResultItemAction::shareLink:
        shell.showShareLinkWindow(paths);
        break;
    case SearchResultItemAction::videoStreaming:
        shell.showVideoStreamingWindow(item);
        break;
    case SearchResultItemAction::viewOnWeb:
        if (path) {
            shell.viewOnWeb(*path);
        }
        break;
    }
}

// Opens the path at once if the item's volume is connected. Otherwise it asks for the volume to be
// opened and tells the user to try again, since the item itself is not opened afterwards.
void SearchWindowController::openItem(const QRVItem& item, const QString& localFullPath)
{
    const std::optional<QString> volumePath = item.localVolumePath(accounts());
    if (!volumePath) {
        TESSRA_LOG_WARNING(browserLogger(), "openItem(_:localFullPath:)",
            QStringLiteral("[SearchWindowController.openItem] item.localVolumePath is nil."));
        return;
    }
    SearchWindowMounting& mounting = *m_services.mounting;
    if (isConnectedVolume(*volumePath)) {
        if (!mounting.openFile(localFullPath)) {
            TESSRA_LOG_ERROR(browserLogger(), "openItem(_:localFullPath:)",
                QStringLiteral("Could not open local item: ") + lastComponent(localFullPath));
            showAlert(L::searchAlertCouldNotOpenItem(lastComponent(localFullPath)), appkit::AlertStyle::Warning);
        }
        return;
    }
    const std::optional<classic_records::QRVVolume> volume = item.volumeForSearchResult(accounts());
    if (!volume) {
        return;
    }
    // Each step is reached only if the one before succeeded: a failed launch or address shows its
    // case name in a critical alert, and openVolumeURL is not called.
    if (const auto failure = mounting.launchStone()) {
        showAlert(failure->caseName, appkit::AlertStyle::Critical);
        return;
    }
    const auto address = mounting.constructAFPURL(*volume, mounting.securePort());
    if (const auto* failure = std::get_if<SearchWindowMounting::MountFailure>(&address)) {
        showAlert(failure->caseName, appkit::AlertStyle::Critical);
        return;
    }
    mounting.openVolumeURL(*volume, std::get<QUrl>(address));
    const QString name = volume->homeVolume ? L::projectLabelHomeFolder() : volume->nameWithoutPrefix.value_or(QString());
    showAlert(L::searchAlertRetryAfterMounting(name), appkit::AlertStyle::Informational);
}

} // namespace tessra::classic_browser
