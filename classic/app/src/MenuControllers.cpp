/*
 * Fills menus with actions, keeps them in step with the account state and hands the chosen
 * commands to MenuShell. The QMenu controllers create many actions without text and connect to
 * aboutToShow, where they load the localized texts and decide from the sign-in state and current
 * enterprise what to show; until a menu has been about to show, those actions are blank.
 * DockMenuController instead builds a fresh appkit::Menu on request. mirrorMenu() joins the two
 * worlds by emitting a QMenu's show and hide signals itself and copying the result, so the same
 * handlers serve both.
 */
#include "tessra/classic_app/MenuControllers.h"

#include "ClassicLog.h"

#include <tessra/classic_records/QRVEnterprise.h>
#include <tessra/classic_texts/LocalizedStrings.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace tessra::classic_app {
namespace {

namespace texts = classic_texts::LocalizedStrings;

// The loggers are function statics, made on the first call and kept until the program ends, so the
// returned reference stays valid. A component not named here gets the AppMenu logger.
const logging::Logger& logger(const QString& component)
{
    static const logging::Logger app = classicLogger(QStringLiteral("AppMenu"));
    static const logging::Logger window = classicLogger(QStringLiteral("WindowMenu"));
    static const logging::Logger project = classicLogger(QStringLiteral("ProjectMenu"));
    static const logging::Logger dock = classicLogger(QStringLiteral("DockMenuController"));
    static const logging::Logger account = classicLogger(QStringLiteral("ToolbarAccountMenu"));
    static const logging::Logger help = classicLogger(QStringLiteral("HelpMenu"));
    if (component == QLatin1String("HelpMenu")) {
        return help;
    }
    if (component == QLatin1String("DockMenuController")) {
        return dock;
    }
    if (component == QLatin1String("ToolbarAccountMenu")) {
        return account;
    }
    return component == QLatin1String("WindowMenu") ? window : component == QLatin1String("ProjectMenu") ? project : app;
}

void logAction(const QString& component, const char* function, const QString& action)
{
    // A call for ProjectMenu and clearMenuAction logs "[ProjectMenu] clearMenuAction". Both values
    // go into one arg() call, so a percent sign in the first is not read as a place for the
    // second.
    TESSRA_LOG_INFO(logger(component), function, QStringLiteral("[%1] %2").arg(component, action));
}

// The program's own visible top-level windows.
QList<QWidget*> programWindows()
{
    QList<QWidget*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // An open QMenu is a visible top-level widget too. Without the cast test, hiding or
        // raising the windows would also act on the menu that was just used.
        if (widget->isWindow() && widget->isVisible() && !qobject_cast<QMenu*>(widget)) {
            windows << widget;
        }
    }
    return windows;
}

// A menu bar's own window, else (the tray's menus) the active one.
QWidget* windowFor(const QPointer<QWidget>& own)
{
    return own ? own.data() : QApplication::activeWindow();
}

} // namespace

// Lays out the menu once, in display order. Later openings change only texts and visibility, so
// the action members stay valid as long as the menu keeps its actions.
AppMenu::AppMenu(QMenu& menu, MenuShell& shell, QObject* parent)
    : QObject(parent)
    , appMenu(&menu)
    , m_shell(shell)
{
    // A null action gives an item without a handler, for entries that are hidden or connected
    // separately.
    const auto item = [&](void (AppMenu::*action)()) {
        QAction* created = menu.addAction(QString());
        if (action) {
            connect(created, &QAction::triggered, this, action);
        }
        return created;
    };
    about = item(&AppMenu::aboutAction);
    checkForUpdate = item(&AppMenu::checkForUpdatesAction);
    menu.addSeparator();
    preferences = item(&AppMenu::preferencesAction);
    openLogFoler = item(&AppMenu::openLogFolderAction);
    menu.addSeparator();
    login = item(&AppMenu::loginAction);
    logout = item(&AppMenu::logoutAction);
    auto* accountMenu = new QMenu(&menu);
    account = menu.addMenu(accountMenu);
    accountTeamTitle = accountMenu->addAction(QString());
    // A caption for the row below it, disabled so that it cannot be chosen. accountTeamNameTitle
    // follows the same pattern.
    accountTeamTitle->setEnabled(false);
    accountTeam = accountMenu->addAction(QString());
    accountTeamNameTitle = accountMenu->addAction(QString());
    accountTeamNameTitle->setEnabled(false);
    accountTeamName = accountMenu->addAction(QString());
    auto* userPageMenu = new QMenu(&menu);
    userPage = menu.addMenu(userPageMenu);
    userPageFile = userPageMenu->addAction(QString());
    connect(userPageFile, &QAction::triggered, this, &AppMenu::openFilePageAction);
    userPageDashboard = userPageMenu->addAction(QString());
    connect(userPageDashboard, &QAction::triggered, this, &AppMenu::openDashboardPageAction);
    userPageLog = userPageMenu->addAction(QString());
    connect(userPageLog, &QAction::triggered, this, &AppMenu::openLogPageAction);
    menu.addSeparator();
    services = menu.addMenu(new QMenu(QStringLiteral("Services"), &menu));
    menu.addSeparator();
    hideApp = item(&AppMenu::hideAction);
    // No desktop here hides other programs or shows them again.
    hideOthers = item(nullptr);
    hideOthers->setVisible(false);
    showAll = item(nullptr);
    showAll->setVisible(false);
    menu.addSeparator();
    quitApp = item(nullptr);
    // Qt's default role is guessed from the action's text, which is still empty here, so the role
    // is given explicitly.
    quitApp->setMenuRole(QAction::QuitRole);
    connect(quitApp, &QAction::triggered, this, [this] { m_shell.quit(); });
    connect(&menu, &QMenu::aboutToShow, this, &AppMenu::menuWillOpen);
}

void AppMenu::updateTitles()
{
    about->setText(texts::menuAppAbout());
    checkForUpdate->setText(texts::menuAppCheckForUpdate());
    preferences->setText(texts::menuAppPreferences());
    openLogFoler->setText(texts::menuAppOpenLog());
    login->setText(texts::menuAppSignin());
    logout->setText(texts::menuAppSignout());
    account->setText(texts::menuAppAccountMenu());
    accountTeamTitle->setText(texts::menuAppAccountTeam());
    accountTeamNameTitle->setText(texts::menuAppAccountTeamName());
    userPage->setText(texts::menuAppUserPageMenu());
    userPageFile->setText(texts::menuAppUserPageFile());
    userPageDashboard->setText(texts::menuAppUserPageDashboard());
    userPageLog->setText(texts::menuAppUserPageLog());
    hideApp->setText(texts::menuAppHideApp());
    hideOthers->setText(texts::menuAppHideOthers());
    showAll->setText(texts::menuAppShowAll());
    quitApp->setText(texts::menuAppQuit());
}

// Texts are loaded before the early return, so the menu is readable when signed out as well. login
// and logout are set from opposite values, leaving exactly one of them visible.
void AppMenu::menuWillOpen()
{
    updateTitles();
    services->setVisible(false);
    const bool signedIn = m_shell.isSignedIn();
    login->setVisible(!signedIn);
    logout->setVisible(signedIn);
    userPage->setVisible(signedIn);
    // Hidden first and shown again only for object storage. Signing out, or moving to an
    // enterprise of another storage type, therefore cannot leave the former team's submenu on
    // view.
    account->setVisible(false);
    if (!signedIn) {
        return;
    }
    const classic_records::QRVUsersManager::EnterprisePointer enterprise = m_shell.accountCache().currentEnterprise();
    // An absent storageType compares unequal, so it needs no test of its own before the
    // comparison.
    if (enterprise && enterprise->storageType == objectStorage) {
        account->setVisible(true);
        accountTeam->setText(enterprise->account.value_or(QString()));
        accountTeamName->setText(enterprise->name.value_or(QString()));
    }
}

void AppMenu::aboutAction()
{
    logAction(QStringLiteral("AppMenu"), "aboutAction(_:)", QStringLiteral("aboutAction"));
    m_shell.showAbout();
}

void AppMenu::checkForUpdatesAction()
{
    logAction(QStringLiteral("AppMenu"), "checkForUpdatesAction(_:)", QStringLiteral("checkForUpdatesAction"));
    m_shell.checkForUpdates();
}

void AppMenu::preferencesAction()
{
    logAction(QStringLiteral("AppMenu"), "preferencesAction(_:)", QStringLiteral("preferencesAction"));
    m_shell.showPreferencesWindow();
}

void AppMenu::openLogFolderAction()
{
    logAction(QStringLiteral("AppMenu"), "openLogFolderAction(_:)", QStringLiteral("openLogFolderAction"));
    m_shell.openLogFolder();
}

void AppMenu::loginAction()
{
    logAction(QStringLiteral("AppMenu"), "loginAction(_:)", QStringLiteral("loginAction"));
    // Without a current host there is nothing to sign in to, and the action ends after its log
    // line.
    if (const std::optional<QString> host = m_shell.currentHost()) {
        m_shell.showAuthWindow(*host);
    }
}

void AppMenu::logoutAction()
{
    logAction(QStringLiteral("AppMenu"), "logoutAction(_:)", QStringLiteral("logoutAction"));
    m_shell.logout();
}

// The three page actions share one shell call and differ only in the path they pass.
void AppMenu::openFilePageAction()
{
    logAction(QStringLiteral("AppMenu"), "openFilePageAction(_:)", QStringLiteral("openFilePageAction"));
    m_shell.openUserPage(QStringLiteral("/f"));
}

void AppMenu::openDashboardPageAction()
{
    logAction(QStringLiteral("AppMenu"), "openDashboardPageAction(_:)", QStringLiteral("openDashboardPageAction"));
    m_shell.openUserPage(QStringLiteral("/d"));
}

void AppMenu::openLogPageAction()
{
    logAction(QStringLiteral("AppMenu"), "openLogPageAction(_:)", QStringLiteral("openLogPageAction"));
    m_shell.openUserPage(QStringLiteral("/a"));
}

void AppMenu::hideAction()
{
    // programWindows() returns a list of its own, so hiding a window does not disturb the loop
    // even though it would no longer qualify for the list.
    for (QWidget* window : programWindows()) {
        window->hide();
    }
}

// The window commands look up their target when triggered, not here. m_window may thus be set
// later or its window destroyed: windowFor() then falls back to the active window, and with no
// active window the command does nothing.
WindowMenu::WindowMenu(QMenu& menu, MenuShell& shell, QObject* parent)
    : QObject(parent)
    , m_shell(shell)
{
    minimize = menu.addAction(QString(), this, [this] {
        if (QWidget* window = windowFor(m_window)) {
            window->showMinimized();
        }
    });
    zoom = menu.addAction(QString(), this, [this] {
        if (QWidget* window = windowFor(m_window)) {
            // Zoom is a toggle: a maximized window returns to its normal size, and one in another
            // state becomes maximized.
            window->isMaximized() ? window->showNormal() : window->showMaximized();
        }
    });
    menu.addSeparator();
    sendingItemMail = menu.addAction(QString(), this, [this] { m_shell.showDeliveringDirectFileWindow(); });
    main = menu.addAction(QString(), this, [this] { m_shell.showProjectsWindow(); });
    search = menu.addAction(QString(), this, [this] { m_shell.showSearchWindow(); });
    menu.addSeparator();
    downloads = menu.addAction(QString(), this, [this] { m_shell.showDownloadListWindow(); });
    uploads = menu.addAction(QString(), this, [this] { m_shell.showUploadListWindow(); });
    menu.addSeparator();
    bringAllToFront = menu.addAction(QString(), this, [] {
        for (QWidget* window : programWindows()) {
            // raise() changes the stacking order only; it does not move the keyboard focus.
            window->raise();
        }
    });
    connect(&menu, &QMenu::aboutToShow, this, &WindowMenu::menuWillOpen);
}

void WindowMenu::updateTitles()
{
    minimize->setText(texts::menuWindowMinimize());
    zoom->setText(texts::menuWindowZoom());
    sendingItemMail->setText(texts::menuWindowSendingItemMail());
    main->setText(texts::menuWindowMain());
    search->setText(texts::menuWindowSearch());
    bringAllToFront->setText(texts::menuWindowBringAllToFront());
    downloads->setText(texts::menuWindowDownloads());
    uploads->setText(texts::menuWindowUploads());
}

// Sets the layout for storage other than block storage before configureMenu() runs. This order
// matters because configureMenu() returns early when the enterprise or its storage type is
// missing, and these values are then what the user sees. It also undoes the changes of an earlier
// opening under block storage. uploads is not touched and keeps its visibility.
void WindowMenu::menuWillOpen()
{
    downloads->setVisible(true);
    sendingItemMail->setVisible(true);
    main->setVisible(false);
    search->setVisible(false);
    configureMenu();
}

// Works on top of the defaults set by menuWillOpen(). For block storage, downloads and
// sendingItemMail give way to main, and search appears only when signed in. A signed-out user with
// block storage thus sees main but none of the other three.
void WindowMenu::configureMenu()
{
    updateTitles();
    const classic_records::QRVUsersManager::EnterprisePointer enterprise = m_shell.accountCache().currentEnterprise();
    if (!enterprise || !enterprise->storageType) {
        TESSRA_LOG_ERROR(logger(QStringLiteral("WindowMenu")), "configureMenu(_:)",
            QStringLiteral("configureMenu(_:) Could not get enterprise"));
        return;
    }
    TESSRA_LOG_INFO(logger(QStringLiteral("WindowMenu")), "configureMenu(_:)",
        QStringLiteral("configureMenu(_:) storageType: ") + *enterprise->storageType);
    if (*enterprise->storageType != blockStorage) {
        return;
    }
    downloads->setVisible(false);
    sendingItemMail->setVisible(false);
    main->setVisible(true);
    search->setVisible(m_shell.isSignedIn());
}

// The archive test comes first and wins: a home volume with volumeType 2 gets "menu_archive", not
// "menuMyfolder". An absent volumeType counts as no archive.
QString recentProjectImageName(const classic_records::QRVVolume& volume)
{
    const bool archive = volume.volumeType && volume.volumeType->toInt64() == 2;
    return archive ? QStringLiteral("menu_archive")
        : volume.homeVolume ? QStringLiteral("menuMyfolder")
                            : QStringLiteral("menuProject");
}

// The name becomes a resource path, so "menuProject" is loaded from ":/menu/menuProject.png".
QIcon menuImage(const QString& name)
{
    return QIcon(QStringLiteral(":/menu/") + name + QStringLiteral(".png"));
}

RecentProjectMenuItem::RecentProjectMenuItem(classic_records::QRVVolume volume, QObject* parent)
    : QAction(parent)
    , volume(std::move(volume))
{
    // The parameter has the member's name and has already been moved from, so this-> is required
    // here and below. Plain volume would read the emptied parameter.
    setText(this->volume.displayName().value_or(QString()));
    const QString image = recentProjectImageName(this->volume);
    // A QIcon does not tell which of the menu images it was loaded from, so the name is kept as a
    // property that can be read back.
    setProperty("imageName", image);
    setIcon(menuImage(image));
}

ProjectMenu::ProjectMenu(QMenu& menu, MenuShell& shell, QObject* parent)
    : QObject(parent)
    , m_shell(shell)
{
    // Starts as a plain item; menuWillOpen() attaches the submenu of recent projects.
    openRecent = menu.addAction(QString());
    openQuickly = menu.addAction(QString());
    filterProject = menu.addAction(QString());
    menu.addSeparator();
    close = menu.addAction(QString(), this, [this] {
        if (QWidget* window = windowFor(m_window)) {
            window->close();
        }
    });
    connect(&menu, &QMenu::aboutToShow, this, &ProjectMenu::menuWillOpen);
}

void ProjectMenu::updateTitles()
{
    openRecent->setText(texts::menuProjectOpenRecent());
    openQuickly->setText(texts::menuProjectOpenQuickly());
    filterProject->setText(texts::menuProjectFilterProject());
    close->setText(texts::close());
}

// The recent list is rebuilt at each opening, so it follows recentVolumes() without being told of
// changes. openQuickly is disabled and hidden every time, and openRecent can be entered only when
// signed in.
void ProjectMenu::menuWillOpen()
{
    updateTitles();
    openRecent->setEnabled(m_shell.isSignedIn());
    openQuickly->setEnabled(false);
    openQuickly->setVisible(false);
    // The previous submenu goes with its items once the new one is in place.
    std::unique_ptr<QMenu> previous = std::move(m_recent);
    // reset() does not delete the old submenu, because previous holds it by now. It is still
    // attached to openRecent until setMenu() replaces it, and is destroyed when this method
    // returns.
    m_recent.reset(makeRecentProjectsMenu());
    openRecent->setMenu(m_recent.get());
}

// Returns a menu without a parent, so the caller must take ownership, as menuWillOpen() does
// through m_recent. The items have the menu as parent and go with it. Two recent volumes give two
// project items, a separator and the clear item; none give the disabled clear item alone.
QMenu* ProjectMenu::makeRecentProjectsMenu()
{
    auto* menu = new QMenu(QString());
    auto* clear = new QAction(texts::menuProjectClearMenu(), menu);
    const std::vector<classic_records::QRVVolume> volumes = m_shell.recentVolumes();
    if (volumes.empty()) {
        // Nothing would answer it: shown disabled.
        clear->setEnabled(false);
        menu->addAction(clear);
        return menu;
    }
    connect(clear, &QAction::triggered, this, &ProjectMenu::clearMenuAction);
    for (const classic_records::QRVVolume& volume : volumes) {
        auto* item = new RecentProjectMenuItem(volume, menu);
        // Capturing the bare pointer works because item is also the sender: once it is destroyed,
        // the connection is gone and the lambda can no longer run.
        connect(item, &QAction::triggered, this, [this, item] { openProjectAction(*item); });
        menu->addAction(item);
    }
    menu->addSeparator();
    menu->addAction(clear);
    return menu;
}

void ProjectMenu::openProjectAction(const RecentProjectMenuItem& item)
{
    logAction(QStringLiteral("ProjectMenu"), "openProjectAction(_:)", QStringLiteral("openProjectAction"));
    // A copy: mounting may rebuild the menu that holds the item.
    const classic_records::QRVVolume volume = item.volume;
    m_shell.mountVolume(volume);
}

void ProjectMenu::clearMenuAction()
{
    logAction(QStringLiteral("ProjectMenu"), "clearMenuAction(_:)", QStringLiteral("clearMenuAction"));
    m_shell.clearRecentVolumes();
}

// Most of this menu is information rather than commands: the rows made with row(false) are
// disabled and only display text. unmountVolumes and signOut are the two that can be triggered.
ToolbarAccountMenu::ToolbarAccountMenu(QMenu& menu, MenuShell& shell, QObject* parent)
    : QObject(parent)
    , menu(&menu)
    , m_shell(shell)
{
    const auto row = [&menu](bool enabled) {
        QAction* created = menu.addAction(QString());
        created->setEnabled(enabled);
        return created;
    };
    teamAccountTitle = row(false);
    teamAccount = row(false);
    teamNameTitle = row(false);
    teamName = row(false);
    storageTypeTitle = row(false);
    storageType = row(false);
    separator1 = menu.addSeparator();
    loginName = row(false);
    host = row(false);
    separator2 = menu.addSeparator();
    unmountVolumes = row(true);
    connect(unmountVolumes, &QAction::triggered, this, &ToolbarAccountMenu::unmountAction);
    separator3 = menu.addSeparator();
    signOut = row(true);
    connect(signOut, &QAction::triggered, this, &ToolbarAccountMenu::signOutAction);
    connect(&menu, &QMenu::aboutToShow, this, &ToolbarAccountMenu::menuWillOpen);
}

// Captions and command texts are loaded first because they do not depend on an account. The value
// rows follow only when both a user and an enterprise are known.
void ToolbarAccountMenu::menuWillOpen()
{
    logAction(QStringLiteral("ToolbarAccountMenu"), "menuWillOpen(_:)", QStringLiteral("menuWillOpen"));
    menu->setTitle(QString());
    teamAccountTitle->setText(texts::menuTeamLabelAccount());
    teamNameTitle->setText(texts::menuTeamLabelName());
    storageTypeTitle->setText(texts::menuAppStorageTypeMenu());
    unmountVolumes->setText(texts::menuAccountUnmountVolumes());
    signOut->setText(texts::menuAccountSignout());
    const classic_records::QRVUsersManager::UserPointer me = m_shell.accountCache().me();
    const classic_records::QRVUsersManager::EnterprisePointer enterprise = m_shell.accountCache().currentEnterprise();
    if (!me || !enterprise) {
        // A dash replaces the values in these four rows, so that they do not go on showing a
        // former account. Visibility is left as it was, since the method returns before setting
        // it.
        for (QAction* value : { teamAccount, teamName, loginName, host }) {
            value->setText(QStringLiteral("-"));
        }
        return;
    }
    teamAccount->setText(enterprise->account.value_or(QString()));
    teamName->setText(enterprise->name.value_or(QString()));
    host->setText(enterprise->domain.value_or(QString()));
    // Only an absent name falls back to the login; an empty one stays.
    loginName->setText(texts::menuAccountCurrentlyLoggedIn(me->name ? *me->name : me->login.value_or(QString())));
    storageType->setText(texts::menuAppStorageTypeBlock());
    for (QAction* shown : { loginName, host, separator2, signOut }) {
        shown->setVisible(true);
    }
    const bool mounted = m_shell.hasConnectedVolumes();
    unmountVolumes->setVisible(mounted);
    // This separator divides unmountVolumes from signOut, so it is of use only while
    // unmountVolumes is shown.
    separator3->setVisible(mounted);
}

void ToolbarAccountMenu::signOutAction()
{
    logAction(QStringLiteral("ToolbarAccountMenu"), "signOutAction(_:)", QStringLiteral("signOutAction"));
    // Differs from AppMenu::logoutAction(), which calls logout(): signing out from this menu goes
    // through the shell's change of account.
    m_shell.loginByAnotherAccount();
}

void ToolbarAccountMenu::unmountAction()
{
    logAction(QStringLiteral("ToolbarAccountMenu"), "unmountAction(_:)", QStringLiteral("unmountAction"));
    m_shell.unmountVolumes();
}

// An empty modifiers function is replaced by one that queries the keyboard directly. Passing
// another source lets a caller decide which modifiers are seen, or report by nullopt that they
// cannot be read.
HelpMenu::HelpMenu(QMenu& menu, MenuShell& shell, ModifierSource modifiers, QObject* parent)
    : QObject(parent)
    , menu(&menu)
    , m_shell(shell)
    , m_modifiers(modifiers ? std::move(modifiers)
                            : ModifierSource([] { return std::optional(QGuiApplication::queryKeyboardModifiers()); }))
{
    help = menu.addAction(QString(), this, &HelpMenu::helpAction);
    crashApplication = menu.addAction(QStringLiteral("Crash"), this, [this] { m_shell.crash(); });
    // Hidden from the start; only a held Alt key reveals it, through menuRecievedEvents() or
    // eventFilter().
    crashApplication->setVisible(false);
    connect(&menu, &QMenu::aboutToShow, this, &HelpMenu::menuWillOpen);
    connect(&menu, &QMenu::aboutToHide, this, &HelpMenu::menuDidClose);
}

// m_watching marks the time between show and hide. A second aboutToShow without a hide in between
// only refreshes the text, so the filter and the flag stay paired with a single menuDidClose().
void HelpMenu::menuWillOpen()
{
    help->setText(texts::menuHelpHelp());
    if (m_watching) {
        return;
    }
    m_watching = true;
    menu->installEventFilter(this);
    // Alt may already be down when the menu opens, in which case no key press will follow to
    // report it. The state is therefore read once here, and eventFilter() tracks the changes after
    // that.
    menuRecievedEvents();
}

// Ends what menuWillOpen() began. A hide without a preceding show is logged and otherwise ignored,
// as there is no filter to remove.
void HelpMenu::menuDidClose()
{
    if (!m_watching) {
        TESSRA_LOG_ERROR(logger(QStringLiteral("HelpMenu")), "menuDidClose(_:)", QStringLiteral("unexpected"));
        return;
    }
    menu->removeEventFilter(this);
    m_watching = false;
}

void HelpMenu::menuRecievedEvents()
{
    const std::optional<Qt::KeyboardModifiers> modifiers = m_modifiers();
    // When the modifiers cannot be read, the crash item keeps its present visibility instead of
    // being treated as if Alt were up.
    if (!modifiers) {
        TESSRA_LOG_ERROR(logger(QStringLiteral("HelpMenu")), "menuRecievedEvents()", QStringLiteral("can't get CGEvent"));
        return;
    }
    crashApplication->setVisible(modifiers->testFlag(Qt::AltModifier));
}

// Runs for the menu only between menuWillOpen() and menuDidClose(). It handles the Alt key alone;
// other keys fall through to the base class, which lets them pass, so arrow keys and Return keep
// working in the menu.
bool HelpMenu::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == menu && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Alt) {
            // The event's own modifiers still show Alt as it was before a release.
            crashApplication->setVisible(event->type() == QEvent::KeyPress);
            // Kept from the menu, which would close on Alt as the bar's keyboard navigation does.
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void HelpMenu::helpAction()
{
    logAction(QStringLiteral("HelpMenu"), "helpAction(_:)", QStringLiteral("helpAction"));
    m_shell.openHelp();
}

DockMenuController::DockMenuController(MenuShell& shell)
    : m_shell(shell)
{
}

// Not a plain query: a negative answer is also logged, so calling it twice while signed out writes
// two lines.
bool DockMenuController::signedIn()
{
    if (m_shell.isSignedIn()) {
        return true;
    }
    TESSRA_LOG_INFO(logger(QStringLiteral("DockMenuController")), "dockMenu()", QStringLiteral("unauthenticated"));
    return false;
}

// Returns nullopt when the enterprise, its storageType or its plan is missing; plan is required
// although it is only logged here. With block storage, two recent volumes and a signed-in user the
// menu is header, two projects, separator, search. Other storage gives a download item unless
// direct is set, in which case the menu is returned empty, which is not the same as nullopt.
std::optional<appkit::Menu> DockMenuController::dockMenu()
{
    const classic_records::QRVUsersManager::EnterprisePointer enterprise = m_shell.accountCache().currentEnterprise();
    if (!enterprise || !enterprise->storageType || !enterprise->plan) {
        TESSRA_LOG_ERROR(logger(QStringLiteral("DockMenuController")), "dockMenu()", QStringLiteral("dockMenu() Could not get enterprise"));
        return std::nullopt;
    }
    // An absent tessraType counts as not direct.
    const bool direct = enterprise->tessraType && enterprise->tessraType->toInt64() == 1;
    TESSRA_LOG_INFO(logger(QStringLiteral("DockMenuController")), "dockMenu()",
        QStringLiteral("dockMenu() storageType: ") + *enterprise->storageType);
    TESSRA_LOG_INFO(logger(QStringLiteral("DockMenuController")), "dockMenu()", QStringLiteral("dockMenu() plan: ") + *enterprise->plan);
    TESSRA_LOG_INFO(logger(QStringLiteral("DockMenuController")), "dockMenu()",
        QStringLiteral("dockMenu() isTessraDirect: %1").arg(direct ? 1 : 0));
    appkit::Menu menu;
    // The header has no action: shown disabled.
    menu.setValidator([](const appkit::MenuItem& item) { return static_cast<bool>(item.action); });
    if (*enterprise->storageType == WindowMenu::blockStorage) {
        if (std::optional<std::vector<appkit::MenuItem>> projects = constructProjectMenuItems()) {
            for (appkit::MenuItem& item : *projects) {
                menu.addItem(std::move(item));
            }
        }
        // The separator is added only below project items, so without recent volumes the search
        // item does not start under a line.
        if (!menu.items().empty()) {
            menu.addSeparator();
        }
        if (std::optional<appkit::MenuItem> search = constructSearchMenuItem()) {
            menu.addItem(std::move(*search));
        }
    } else if (!direct) {
        if (std::optional<appkit::MenuItem> download = constructDownloadMenuItems()) {
            menu.addItem(std::move(*download));
        }
    }
    return menu;
}

// Returns nullopt rather than a lone header when there are no volumes or nobody is signed in. The
// header comes first and is followed by one item per volume, in the order given by
// recentVolumes().
std::optional<std::vector<appkit::MenuItem>> DockMenuController::constructProjectMenuItems()
{
    const std::vector<classic_records::QRVVolume> volumes = m_shell.recentVolumes();
    if (volumes.empty()) {
        TESSRA_LOG_INFO(logger(QStringLiteral("DockMenuController")), "constructProjectMenuItems()",
            QStringLiteral("unauthenticated"));
        return std::nullopt;
    }
    if (!signedIn()) {
        return std::nullopt;
    }
    // The empty braces leave the action unset, which is what the validator in dockMenu()
    // recognizes the header by.
    std::vector<appkit::MenuItem> items { { header, texts::dockMenuOpenRecnet(), {} } };
    int tag = firstProjectTag;
    for (const classic_records::QRVVolume& volume : volumes) {
        // Tags count up from firstProjectTag, so the third project has firstProjectTag + 2. The
        // lambda copies the volume because the local list is gone when the item is clicked; it
        // also keeps this, so the controller must outlive the menu.
        appkit::MenuItem item { tag++, volume.displayName().value_or(QString()), [this, volume] { openProjectAction(volume); } };
        item.icon = menuImage(recentProjectImageName(volume));
        items.push_back(std::move(item));
    }
    return items;
}

// nullopt when signed out makes dockMenu() leave the item out instead of showing it disabled.
// constructDownloadMenuItems() follows the same rule.
std::optional<appkit::MenuItem> DockMenuController::constructSearchMenuItem()
{
    if (!signedIn()) {
        return std::nullopt;
    }
    return appkit::MenuItem { searchTag, texts::dockMenuSearch(), [this] { searchAction(); } };
}

std::optional<appkit::MenuItem> DockMenuController::constructDownloadMenuItems()
{
    if (!signedIn()) {
        return std::nullopt;
    }
    return appkit::MenuItem { downloadTag, texts::dockMenuDownload(), [this] { downloadAction(); } };
}

void DockMenuController::openProjectAction(const classic_records::QRVVolume& volume)
{
    m_shell.mountVolume(volume);
}

void DockMenuController::searchAction()
{
    m_shell.showSearchWindow();
}

void DockMenuController::downloadAction()
{
    m_shell.showChooseDownloadItemWindow();
}

// Builds a model of source that refreshes itself before each opening. The rebuild step holds only
// a guarded pointer to the QMenu, so the model may outlive it: the next opening then clears the
// items and leaves an empty menu. Because each rebuild replaces the whole item list, references to
// earlier items do not survive it.
std::shared_ptr<appkit::Menu> mirrorMenu(QMenu& source)
{
    auto model = std::make_shared<appkit::Menu>();
    const auto rebuild = [menu = QPointer<QMenu>(&source)](appkit::Menu& into) {
        into.items().clear();
        if (!menu) {
            return;
        }
        // Lets the connected controller load texts and set visibility before anything is copied. A
        // handler may also replace submenus here, as ProjectMenu does, so the actions must be read
        // afterwards.
        Q_EMIT menu->aboutToShow();
        int tag = 1;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator()) {
                into.addSeparator();
                continue;
            }
            appkit::MenuItem item;
            // Separators take no number: for an item, a separator and another item the tags are 1
            // and 2. Each submenu starts again at 1, so a tag is unique only within its own level.
            item.tag = tag++;
            item.title = action->text();
            item.hidden = !action->isVisible();
            item.checked = action->isCheckable() && action->isChecked();
            item.icon = action->icon();
            // A submenu is tested before the enabled state, so it is mirrored even when its action
            // is disabled. The recursive call emits the submenu's own signals and gives it a
            // rebuild step of its own.
            if (action->menu()) {
                item.submenu = mirrorMenu(*action->menu());
            } else if (action->isEnabled()) {
                // The action may be deleted while the model still holds this item, as happens to
                // recent projects when their menu is rebuilt. The guarded pointer turns such a
                // late click into nothing.
                item.action = [target = QPointer<QAction>(action)] {
                    if (target) {
                        target->trigger();
                    }
                };
            }
            into.addItem(std::move(item));
        }
        // Balances the aboutToShow above. HelpMenu relies on the pair: without the hide it would
        // stay in its watching state with the event filter installed.
        Q_EMIT menu->aboutToHide();
    };
    // The first fill gives the model its content at once, so it can be read before it has ever
    // been opened.
    rebuild(*model);
    model->setWillOpen(rebuild);
    // Disabled source actions were copied without an action, and this test is what makes them
    // appear disabled. Submenus have no action either and are let through explicitly.
    model->setValidator([](const appkit::MenuItem& item) { return item.submenu || static_cast<bool>(item.action); });
    return model;
}

// Returns false on every path, so the result does not tell whether a window was opened. Only block
// storage brings up the projects window; another storage type is logged and nothing is shown.
bool applicationShouldHandleReopen(MenuShell& shell)
{
    static const logging::Logger delegate = classicLogger(QStringLiteral("AppDelegate"));
    const classic_records::QRVUsersManager::EnterprisePointer enterprise = shell.accountCache().currentEnterprise();
    if (!enterprise || !enterprise->storageType) {
        TESSRA_LOG_ERROR(delegate, "applicationShouldHandleReopen(_:hasVisibleWindows:)",
            QStringLiteral("AppDelegate.applicationShouldHandleReopen(_:hasVisibleWindows:) Could not get enterprise"));
        return false;
    }
    TESSRA_LOG_INFO(delegate, "applicationShouldHandleReopen(_:hasVisibleWindows:)",
        QStringLiteral("AppDelegate.applicationShouldHandleReopen(_:hasVisibleWindows:) storageType: ")
            + *enterprise->storageType);
    if (*enterprise->storageType == WindowMenu::blockStorage) {
        shell.showProjectsWindow();
    }
    return false;
}

} // namespace tessra::classic_app
