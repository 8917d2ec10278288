/*
 * Holds the controllers of the projects, search and item-chooser windows and passes what those
 * windows ask for on to the application delegate. A show request raises the controller already
 * held or builds one from the services stored at construction. The windows call back into this
 * object, which is the delegate of the projects window and the shell of the search window. Their
 * will-close notices empty the matching slot, so that the next request builds a new controller.
 * The application delegate is held weakly: with none alive, a forwarded request ends as an error
 * line in the log.
 */
#include "tessra/classic_app/ShellBrowserWindows.h"

#include "ClassicLog.h"

#include <tessra/classic_actions/QRVDirectItemMail.h>
#include <tessra/classic_actions_views/DirectItemMailProgress.h>
#include <tessra/classic_app/AppDelegate.h>

namespace tessra::classic_app {
namespace {

// Built on the first call and shared from then on, so the returned reference stays valid while the
// program runs.
const logging::Logger& logger()
{
    static const logging::Logger instance = classicLogger(QStringLiteral("ShellBrowserWindows"));
    return instance;
}

// Dropped from inside its own will-close notice: it goes once that returns.
template <class Controller> void dropLater(std::unique_ptr<Controller>& slot, const Controller& closing)
{
    // Compared by address, so a late notice from a controller that has already been replaced
    // leaves its successor in the slot.
    if (slot.get() == &closing) {
        // Releasing empties the slot at once, while the deletion waits for the event loop. A show
        // request that arrives in between therefore builds a new controller and does not revive
        // the closing one.
        slot.release()->deleteLater();
    }
}

// The deliveries' list as the projects window's popover shows it.
class DirectItemMailPopoverContent final : public classic_actions_views::DirectItemMailProgressViewController,
                                           public classic_browser::DirectItemMailProgressContent {
public:
    // The popover calls through the content interface, and the qualified name sends the call on to
    // the list's own version. Without the qualifier the override would call itself without end.
    void showEmptyView(bool empty) override { DirectItemMailProgressViewController::showEmptyView(empty); }
};

} // namespace

// The mounting object is built from the stored services because the parameter has been moved from
// by then. Members are initialised in the order of their declaration, so m_services has to stay
// declared ahead of m_mounting.
ShellBrowserWindows::ShellBrowserWindows(ShellBrowserServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_mounting(m_services.mounter, m_services.volumes, m_services.workspace, m_services.files)
{
}

ShellBrowserWindows::~ShellBrowserWindows() = default;

// The request text serves as the function label of the error line. The callback runs before this
// returns, which is why callers may capture their arguments and locals by reference.
void ShellBrowserWindows::withDelegate(const char* request, const std::function<void(AppDelegate&)>& run) const
{
    // The locked pointer keeps the delegate alive until the callback has returned, even if its
    // last other owner lets go meanwhile.
    if (const std::shared_ptr<AppDelegate> delegate = m_delegate.lock()) {
        run(*delegate);
        return;
    }
    TESSRA_LOG_ERROR(logger(), request, QStringLiteral("[ShellBrowserWindows] no application delegate"));
}

std::unique_ptr<classic_browser::RecentEventsViewController> ShellBrowserWindows::makeRecentEvents() const
{
    classic_browser::RecentEventsEnvironment environment;
    environment.client = m_services.client;
    // The opener reads the services through this object when an item is opened, so the view
    // controller must not open items after this object is gone.
    environment.opener = [this](const classic_records::QRVItem& item) {
        return classic_volumes::LocalItemOpener(item,
            { m_services.volumes, m_services.mounter, m_services.workspace, m_services.files })
            .open();
    };
    return std::make_unique<classic_browser::RecentEventsViewController>(std::move(environment));
}

void ShellBrowserWindows::showProjectsWindow()
{
    // A held controller whose window is not loaded is not reused: the code below replaces it, and
    // the assignment destroys the old one.
    if (m_projects && m_projects->isWindowLoaded()) {
        m_projects->showWindow();
        return;
    }
    classic_browser::ProjectsWindowServices services;
    services.client = m_services.client;
    services.fetchProjects = m_services.fetchProjects;
    services.makeRecentEvents = [this]() -> std::unique_ptr<appkit::ViewController> { return makeRecentEvents(); };
    services.makeDirectItemMailProgress
        = []() -> std::unique_ptr<appkit::ViewController> { return std::make_unique<DirectItemMailPopoverContent>(); };
    // The count is asked for at the time of the call, so the window gets the present number and
    // not the one from when it was built.
    services.directItemMailOperationCount = [] {
        return static_cast<int>(classic_actions::QRVDirectItemMailManager::sharedManager().operationCount().get());
    };
    services.showSearchWindow = [this] { withDelegate("showSearchWindow", [](AppDelegate& d) { d.showSearchWindow(); }); };
    // The inner callback fills the local controller before withDelegate returns. Without a
    // delegate the menu stays untouched and the caller gets a null pointer.
    services.makeToolbarAccountMenu = [this](QMenu& menu) {
        std::unique_ptr<QObject> controller;
        withDelegate("makeToolbarAccountMenu", [&](AppDelegate& d) { controller = d.makeToolbarAccountMenu(menu); });
        return controller;
    };
    m_projects = std::make_unique<classic_browser::ProjectsWindowController>(std::move(services));
    // Set before the window is shown, so that a volume selection or a close notice has a receiver
    // from the first moment.
    m_projects->setDelegate(this);
    m_projects->showWindow();
}

void ShellBrowserWindows::showSearchWindow()
{
    // Here the slot alone decides: the controller is kept until its will-close notice, and further
    // requests raise the same window. It holds a plain pointer to m_mounting, which this object
    // owns.
    if (!m_search) {
        m_search = std::make_unique<classic_browser::SearchWindowController>(
            classic_browser::SearchWindowServices { .shell = this, .mounting = &m_mounting, .client = m_services.client });
    }
    m_search->showWindow();
}

// Has no will-close counterpart here, so the chooser stays in its slot after use and is replaced
// once its window is no longer loaded. The upload paths count for the upload mode and are ignored
// for a download.
void ShellBrowserWindows::showChooseItemWindow(
    classic_browser::TransferBehavior behavior, const QStringList& uploadPaths)
{
    if (!m_chooser || !m_chooser->isWindowLoaded()) {
        m_chooser = classic_browser::ChooseItemWindowController::instantiate();
    }
    if (!m_chooser) {
        return; // logged by instantiate
    }
    // Loads the window and, with it, its content.
    QWidget* window = m_chooser->window();
    // Asked for after window(), which does the loading. It may still be null, hence the checks
    // before the content is used.
    classic_browser::ChooseItemViewController* content = m_chooser->chooseItemViewController();
    m_chooser->setBehavior(behavior);
    if (content) {
        content->setBehavior(behavior);
    }
    // Both the window controller and its content get the paths, as both got the mode. A download
    // request leaves paths set earlier as they are.
    if (behavior == classic_browser::TransferBehavior::upload) {
        m_chooser->setUploadPaths(uploadPaths);
        if (content) {
            content->setUploadPaths(uploadPaths);
        }
    }
    // An open chooser sets its titles, pop-up and tree for a mode only as it
    // appears: it appears anew, so that its button never offers the old mode.
    if (m_chooser->isWindowVisible()) {
        window->hide();
    }
    m_chooser->showWindow();
}

void ShellBrowserWindows::projectWindowControllerDidSelectVolume(
    classic_browser::ProjectsWindowController&, const classic_records::QRVVolume& volume)
{
    withDelegate("mountVolume", [&volume](AppDelegate& d) { d.mountVolume(volume); });
}

void ShellBrowserWindows::projectWindowControllerWillClose(classic_browser::ProjectsWindowController& controller)
{
    dropLater(m_projects, controller);
}

// Once the slot is empty, the next showSearchWindow() starts with a fresh controller instead of
// the closed one.
void ShellBrowserWindows::searchWindowControllerWillClose(classic_browser::SearchWindowController& controller)
{
    dropLater(m_search, controller);
}

void ShellBrowserWindows::showCommentWindow(const QString& path)
{
    withDelegate("showCommentWindow", [&path](AppDelegate& d) { d.showCommentWindow(path); });
}

void ShellBrowserWindows::showItemMailWindow(const QStringList& paths)
{
    withDelegate("showItemMailWindow", [&paths](AppDelegate& d) { d.showItemMailWindow(paths); });
}

void ShellBrowserWindows::showMetadataWindow(const QString& path)
{
    withDelegate("showMetadataWindow", [&path](AppDelegate& d) { d.showMetadataWindow(path); });
}

void ShellBrowserWindows::showShareLinkWindow(const QStringList& paths)
{
    withDelegate("showShareLinkWindow", [&paths](AppDelegate& d) { d.showShareLinkWindow(paths); });
}

void ShellBrowserWindows::showVideoStreamingWindow(const classic_records::QRVItem& item)
{
    withDelegate("showVideoStreamingWindow", [&item](AppDelegate& d) { d.showVideoStreamingWindow(item); });
}

void ShellBrowserWindows::viewOnWeb(const QString& path)
{
    withDelegate("viewOnWeb", [&path](AppDelegate& d) { d.viewOnWeb(path); });
}

} // namespace tessra::classic_app
