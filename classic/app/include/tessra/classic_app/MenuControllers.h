#pragma once

#include <tessra/classic_records/QRVUsersManager.h>
#include <tessra/classic_records/QRVVolume.h>

#include <tessra/appkit/StatusItem.h>

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <vector>

namespace tessra::classic_app {

// What the application, Window and Project menus ask of the application;
// the application delegate answers. Main thread.
class MenuShell {
public:
    virtual ~MenuShell() = default;

    // A stored login, then the backend's session (not asked without one).
    virtual bool isSignedIn() = 0;
    virtual const classic_records::QRVUsersManager& accountCache() const = 0;

    virtual void showAbout() = 0;
    virtual void checkForUpdates() = 0;
    virtual void showPreferencesWindow() = 0;
    virtual void openLogFolder() = 0;
    // The current environment's API host; none before one was built.
    virtual std::optional<QString> currentHost() const = 0;
    virtual void showAuthWindow(const QString& hostname) = 0;
    virtual void logout() = 0;
    virtual void openUserPage(const QString& redirectPath) = 0;
    virtual void quit() = 0;

    virtual void showProjectsWindow() = 0;
    virtual void showSearchWindow() = 0;
    virtual void showDeliveringDirectFileWindow() = 0;
    virtual void showDownloadListWindow() = 0;
    virtual void showUploadListWindow() = 0;
    virtual void showChooseDownloadItemWindow() = 0;

    // The volume history, newest first.
    virtual std::vector<classic_records::QRVVolume> recentVolumes() = 0;
    virtual void clearRecentVolumes() = 0;
    virtual void mountVolume(const classic_records::QRVVolume& volume) = 0;

    virtual void openHelp() = 0;
    // Ends the program the way a crash does, for the crash reporter.
    virtual void crash() = 0;

    // The toolbar's account menu.
    virtual bool hasConnectedVolumes() = 0; // false also when they cannot be listed
    virtual void unmountVolumes() = 0;
    virtual void loginByAnotherAccount() = 0;
};

// The application menu: titles and visibility at each opening, by sign-in
// and the enterprise's storage type, and the actions of its items.
class AppMenu : public QObject {
    Q_OBJECT
public:
    static inline const QString objectStorage = QStringLiteral("OBJECT STORAGE");

    // Fills `menu` (which must outlive the controller) with its items.
    AppMenu(QMenu& menu, MenuShell& shell, QObject* parent = nullptr);

    void menuWillOpen();
    void updateTitles();

    void aboutAction();
    void checkForUpdatesAction();
    void preferencesAction();
    void openLogFolderAction();
    void loginAction();
    void logoutAction();
    void openFilePageAction();
    void openDashboardPageAction();
    void openLogPageAction();
    // Hides this program's windows.
    void hideAction();

    QMenu* appMenu;
    QAction* about;
    QAction* checkForUpdate;
    QAction* preferences;
    QAction* openLogFoler;
    QAction* login;
    QAction* logout;
    QAction* account;
    QAction* accountTeam;
    QAction* accountTeamName;
    QAction* accountTeamTitle;
    QAction* accountTeamNameTitle;
    QAction* userPage;
    QAction* services;
    QAction* hideApp;
    QAction* hideOthers;
    QAction* showAll;
    QAction* quitApp;
    QAction* userPageFile;
    QAction* userPageDashboard;
    QAction* userPageLog;

private:
    MenuShell& m_shell;
};

// The Window menu: the block-storage windows (projects, search) or the
// others' (download list, direct file delivery). Minimize and Zoom act on
// the menu's own window, or on the active one for a menu of no window (the tray's).
class WindowMenu : public QObject {
    Q_OBJECT
public:
    static inline const QString blockStorage = QStringLiteral("BLOCK STORAGE");

    WindowMenu(QMenu& menu, MenuShell& shell, QObject* parent = nullptr);
    // The window whose menu bar holds the menu.
    void setWindow(QWidget* window) { m_window = window; }

    void menuWillOpen();
    void configureMenu();
    void updateTitles();

    QAction* minimize;
    QAction* zoom;
    QAction* sendingItemMail;
    QAction* main;
    QAction* search;
    QAction* bringAllToFront;
    QAction* downloads;
    QAction* uploads;

private:
    MenuShell& m_shell;
    QPointer<QWidget> m_window;
};

// The image of a recent project's entry: "menu_archive" (volume type 2),
// "menuMyfolder" (the personal folder) or "menuProject".
QString recentProjectImageName(const classic_records::QRVVolume& volume);
// A menu image of the resources by name (":/menu/<name>.png").
QIcon menuImage(const QString& name);

// An Open Recent entry: the volume it mounts again.
class RecentProjectMenuItem : public QAction {
    Q_OBJECT
public:
    RecentProjectMenuItem(classic_records::QRVVolume volume, QObject* parent);
    const classic_records::QRVVolume volume;
    // "menu_archive", "menuMyfolder" or "menuProject".
    QString imageName() const { return property("imageName").toString(); }
};

// The Project menu: Open Recent rebuilt from the volume history at each
// opening, enabled only when signed in. Close closes the menu's own window,
// or the active one for a menu of no window.
class ProjectMenu : public QObject {
    Q_OBJECT
public:
    ProjectMenu(QMenu& menu, MenuShell& shell, QObject* parent = nullptr);
    // The window whose menu bar holds the menu.
    void setWindow(QWidget* window) { m_window = window; }

    void menuWillOpen();
    void updateTitles();
    // A new Open Recent submenu; the caller owns it.
    QMenu* makeRecentProjectsMenu();
    void openProjectAction(const RecentProjectMenuItem& item);
    void clearMenuAction();

    QAction* openRecent;
    QAction* openQuickly;
    QAction* filterProject;
    QAction* close;

private:
    MenuShell& m_shell;
    QPointer<QWidget> m_window;
    std::unique_ptr<QMenu> m_recent;
};

// The account menu behind the projects window's toolbar button: team,
// platform type, user and host, "Disconnect" while a volume is mounted and
// "Log-Out...".
class ToolbarAccountMenu : public QObject {
    Q_OBJECT
public:
    ToolbarAccountMenu(QMenu& menu, MenuShell& shell, QObject* parent = nullptr);

    void menuWillOpen();
    void signOutAction();
    void unmountAction();

    QMenu* menu;
    QAction* teamAccountTitle;
    QAction* teamAccount;
    QAction* teamNameTitle;
    QAction* teamName;
    QAction* storageTypeTitle;
    QAction* storageType;
    QAction* separator1;
    QAction* loginName;
    QAction* host;
    QAction* separator2;
    QAction* unmountVolumes;
    QAction* separator3;
    QAction* signOut;

private:
    MenuShell& m_shell;
};

// The Help menu: the help-centre page, and a developer item that crashes
// the program, shown only while Alt is held with the menu open. While open,
// one watcher follows Alt's presses and releases on the menu.
class HelpMenu : public QObject {
    Q_OBJECT
public:
    // The keyboard's modifiers now; none when they cannot be read.
    using ModifierSource = std::function<std::optional<Qt::KeyboardModifiers>()>;

    HelpMenu(QMenu& menu, MenuShell& shell, ModifierSource modifiers = {}, QObject* parent = nullptr);

    void menuWillOpen();
    void menuDidClose();
    // Shows or hides the developer item by the modifiers now.
    void menuRecievedEvents();
    void helpAction();
    bool isWatching() const { return m_watching; }

    QMenu* menu;
    QAction* help;
    QAction* crashApplication;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MenuShell& m_shell;
    ModifierSource m_modifiers;
    bool m_watching = false;
};

// The tray icon's menu (the other platform's dock menu), built afresh at
// each opening: the recent projects and search for block storage, else the
// download chooser unless the enterprise is a direct one.
class DockMenuController {
public:
    enum Tag { header = 1, searchTag = 2, downloadTag = 3, firstProjectTag = 100 };

    explicit DockMenuController(MenuShell& shell);

    // None when there is no enterprise, storage type or plan; may be empty.
    std::optional<appkit::Menu> dockMenu();
    std::optional<std::vector<appkit::MenuItem>> constructProjectMenuItems();
    std::optional<appkit::MenuItem> constructSearchMenuItem();
    std::optional<appkit::MenuItem> constructDownloadMenuItems();

    void openProjectAction(const classic_records::QRVVolume& volume);
    void searchAction();
    void downloadAction();

private:
    bool signedIn();

    MenuShell& m_shell;
};

// A model of `menu` for the tray, rebuilt from it at each opening: the menu's
// opening and closing are signalled, so its controller recomputes it, and
// each item triggers its action (disabled items have none). Submenus are
// mirrored the same way.
std::shared_ptr<appkit::Menu> mirrorMenu(QMenu& menu);

// The tray click or a later launch's activation: the projects window for
// block storage, nothing otherwise. Always false (nothing more to do).
bool applicationShouldHandleReopen(MenuShell& shell);

} // namespace tessra::classic_app
