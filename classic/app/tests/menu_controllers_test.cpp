/*
 * Runs the menu controllers against a fake shell. A test fills the shell with account, sign-in and
 * history state, opens a menu by emitting its signal or calling the controller, and then checks
 * which rows show and what they say. Triggered rows call back into the shell, which appends a
 * string per command to one ordered list, so a single comparison covers which commands ran, their
 * arguments and their order. Log lines are checked beside it through LogCapture. State has to be
 * in place before the menu opens, because the rows are worked out at that moment.
 */
#include <tessra/testing/LogCapture.h>

#include <tessra/classic_app/MenuControllers.h>
#include <tessra/classic_records/QRVEnterprise.h>

#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPixmap>

#include <gtest/gtest.h>

using namespace tessra;
using namespace tessra::classic_app;
using tessra::testing::LogCapture;
using classic_records::QRVEnterprise;
using classic_records::QRVVolume;
using logging::Level;

namespace {

// State goes in through the public fields and commands come out in calls. The queries, such as
// isSignedIn() and recentVolumes(), record nothing, so an expected list holds commands alone and
// doesn't depend on how often a controller asks.
class RecordingMenuShell final : public MenuShell {
public:
    bool isSignedIn() override { return signedIn; }
    // Returned by reference, so a later change to accounts is seen by a controller built earlier.
    // The toolbar test changes the user between two openings this way.
    const classic_records::QRVUsersManager& accountCache() const override { return accounts; }
    void showAbout() override { calls << "about"; }
    void checkForUpdates() override { calls << "updates"; }
    void showPreferencesWindow() override { calls << "preferences"; }
    void openLogFolder() override { calls << "log folder"; }
    std::optional<QString> currentHost() const override { return host; }
    // The host is part of the record, which lets a test prove that the login row passed on
    // currentHost() and not just that it opened the window.
    void showAuthWindow(const QString& hostname) override { calls << "auth " + hostname; }
    void logout() override { calls << "logout"; }
    void openUserPage(const QString& path) override { calls << "page " + path; }
    void quit() override { calls << "quit"; }
    void showProjectsWindow() override { calls << "projects"; }
    void showSearchWindow() override { calls << "search"; }
    void showDeliveringDirectFileWindow() override { calls << "direct"; }
    void showDownloadListWindow() override { calls << "downloads"; }
    void showUploadListWindow() override { calls << "uploads"; }
    void showChooseDownloadItemWindow() override { calls << "choose download"; }
    // Hands out a copy, so clearing the history doesn't disturb a list that a caller still holds.
    std::vector<QRVVolume> recentVolumes() override { return history; }
    // Really empties the history besides recording the command. The recent projects test needs
    // this: its next opening must find nothing to list.
    void clearRecentVolumes() override
    {
        calls << "clear";
        history.clear();
    }
    // A volume without a name is recorded as "mount -", which keeps it apart from one whose name
    // is set but empty, recorded as "mount ".
    void mountVolume(const QRVVolume& volume) override { calls << "mount " + volume.name.value_or("-"); }
    bool hasConnectedVolumes() override { return mounted; }
    void unmountVolumes() override { calls << "unmount"; }
    void loginByAnotherAccount() override { calls << "login by another account"; }
    bool mounted = false;
    void openHelp() override { calls << "help"; }
    void crash() override { calls << "crash"; }

    // Gives the cache a current enterprise with a fixed account and name. A storage of
    // std::nullopt still leaves an enterprise there, only without a storage type; a test that
    // wants no enterprise at all must not call this.
    void setStorage(std::optional<QString> storage, std::optional<QString> plan = QString("standard"),
        std::optional<qint64> tessraType = std::nullopt)
    {
        QRVEnterprise enterprise;
        enterprise.account = "acme";
        enterprise.name = "Acme Inc.";
        enterprise.storageType = std::move(storage);
        enterprise.plan = std::move(plan);
        // Without a value the field keeps the state it has in a new QRVEnterprise, so "not given"
        // stays different from any number.
        if (tessraType) {
            enterprise.tessraType = foundation::Number::integer(*tessraType);
        }
        accounts.setCurrentEnterprise(enterprise);
    }

    // Independent of accounts, so a test can combine a known enterprise with a signed-out user, as
    // the "signed out" rows do.
    bool signedIn = false;
    // Empty at first, which stands for no environment: the login row then logs but opens no
    // window.
    std::optional<QString> host;
    classic_records::QRVUsersManager accounts;
    std::vector<QRVVolume> history;
    QStringList calls;
};

// Type and home flag are set separately, so contradictory pairs can be built. volume("Old", 2,
// true) is both type 2 and a home volume and shows which of the two decides the image.
QRVVolume volume(const QString& name, qint64 type, bool home = false)
{
    QRVVolume result;
    result.name = name;
    result.nameWithoutPrefix = name;
    result.volumeType = foundation::Number::integer(type);
    result.homeVolume = home;
    return result;
}

} // namespace

// The account row needs both a signed-in user and the exact text "OBJECT STORAGE". The lower-case
// and trailing-blank cases fix that the comparison neither folds case nor trims, while logout and
// the user page follow the sign-in alone.
TEST(AppMenuTest, VisibilityFollowsSignInAndObjectStorage)
{
    struct Case {
        const char* name;
        bool signedIn;
        std::optional<QString> storage;
        bool login, logout, userPage, account;
    };
    const Case cases[] = {
        { "signed out", false, QString("OBJECT STORAGE"), true, false, false, false },
        { "block storage", true, QString("BLOCK STORAGE"), false, true, true, false },
        { "object storage", true, QString("OBJECT STORAGE"), false, true, true, true },
        { "lower case", true, QString("object storage"), false, true, true, false },
        { "trailing blank", true, QString("OBJECT STORAGE "), false, true, true, false },
        { "no storage type", true, std::nullopt, false, true, true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new shell, menu and controller for each case, so a row hidden or shown by one case
        // can't carry over into the next.
        RecordingMenuShell shell;
        shell.signedIn = c.signedIn;
        shell.setStorage(c.storage);
        QMenu menu;
        AppMenu controller(menu, shell);
        controller.menuWillOpen();
        // QAction::isVisible() is the action's own flag, so the rows can be checked without
        // putting the menu on the screen.
        EXPECT_EQ(controller.login->isVisible(), c.login);
        EXPECT_EQ(controller.logout->isVisible(), c.logout);
        EXPECT_EQ(controller.userPage->isVisible(), c.userPage);
        EXPECT_EQ(controller.account->isVisible(), c.account);
        // These three stay hidden in every case, signed in or not.
        EXPECT_FALSE(controller.services->isVisible());
        EXPECT_FALSE(controller.hideOthers->isVisible());
        EXPECT_FALSE(controller.showAll->isVisible());
        if (c.account) {
            QStringList rows;
            for (QAction* row : controller.account->menu()->actions()) {
                rows << row->text();
            }
            // The submenu alternates captions and values; "acme" and "Acme Inc." are the account
            // and name from setStorage().
            EXPECT_EQ(rows, (QStringList { "Team", "acme", "Team Name", "Acme Inc." }));
        }
    }
}

TEST(AppMenuTest, TitlesAndActions)
{
    RecordingMenuShell shell;
    QMenu menu;
    AppMenu controller(menu, shell);
    // Opening through the signal, not by a direct call, also proves that the controller connected
    // itself to the menu.
    Q_EMIT menu.aboutToShow();
    EXPECT_EQ(controller.about->text(), "About TESSRA");
    EXPECT_EQ(controller.login->text(), "Log-In to TESSRA…");
    EXPECT_EQ(controller.quitApp->text(), "Quit TESSRA");
    EXPECT_EQ(controller.userPageDashboard->text(), "Dashboard");

    LogCapture log;
    controller.login->trigger(); // no environment yet: the log line only
    EXPECT_TRUE(shell.calls.isEmpty());
    EXPECT_EQ(log.count(Level::Info, "[AppMenu] loginAction"), 1);
    // Set after the controller was built and the menu opened, so the login row passes only if it
    // asks for the host when it is triggered.
    shell.host = "files.example";
    // The order here is the order of the expected calls below, so a row wired to the wrong command
    // shows up as a mismatch at its place. The three user page rows differ only in their path: /f,
    // /d and /a.
    for (QAction* item : { controller.login, controller.about, controller.checkForUpdate, controller.preferences,
             controller.openLogFoler, controller.logout, controller.userPageFile, controller.userPageDashboard,
             controller.userPageLog, controller.quitApp }) {
        item->trigger();
    }
    EXPECT_EQ(shell.calls,
        (QStringList { "auth files.example", "about", "updates", "preferences", "log folder", "logout", "page /f",
            "page /d", "page /a", "quit" }));
    EXPECT_EQ(log.count(Level::Info, "[AppMenu] openLogPageAction"), 1);
}

// Downloads and the direct file row appear together, and the project window appears exactly when
// they don't. Search has one more condition: with block storage and nobody signed in, main is
// shown but search is not.
TEST(WindowMenuTest, BlockStorageShowsTheProjectWindows)
{
    struct Case {
        const char* name;
        bool hasEnterprise;
        std::optional<QString> storage;
        bool signedIn;
        bool downloads, direct, main, search;
    };
    const Case cases[] = {
        { "no enterprise", false, std::nullopt, true, true, true, false, false },
        { "no storage type", true, std::nullopt, true, true, true, false, false },
        { "block, signed in", true, QString("BLOCK STORAGE"), true, false, false, true, true },
        { "block, signed out", true, QString("BLOCK STORAGE"), false, false, false, true, false },
        { "object storage", true, QString("OBJECT STORAGE"), true, true, true, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingMenuShell shell;
        shell.signedIn = c.signedIn;
        // Skipping setStorage() leaves the cache without an enterprise. The menu must then look
        // the same as for an enterprise without a storage type, which is the second case.
        if (c.hasEnterprise) {
            shell.setStorage(c.storage);
        }
        QMenu menu;
        WindowMenu controller(menu, shell);
        LogCapture log;
        Q_EMIT menu.aboutToShow();
        EXPECT_EQ(controller.downloads->isVisible(), c.downloads);
        EXPECT_EQ(controller.sendingItemMail->isVisible(), c.direct);
        EXPECT_EQ(controller.main->isVisible(), c.main);
        EXPECT_EQ(controller.search->isVisible(), c.search);
        EXPECT_TRUE(controller.uploads->isVisible());
        EXPECT_EQ(controller.main->text(), "Project");
        // The same error line is expected for a missing enterprise and a missing storage type, so
        // one test on c.storage covers both: no value gives one line, any value gives none.
        EXPECT_EQ(log.count(Level::Error, "configureMenu(_:) Could not get enterprise"), c.storage ? 0 : 1);
    }
}

// Opens the same menu three times, signed out, with four volumes and after a clear, to show that
// the submenu is filled again at each opening and doesn't pile up rows.
TEST(ProjectMenuTest, OpenRecentFollowsTheHistory)
{
    RecordingMenuShell shell;
    QMenu menu;
    ProjectMenu controller(menu, shell);
    Q_EMIT menu.aboutToShow();
    EXPECT_FALSE(controller.openRecent->isEnabled()); // signed out
    EXPECT_FALSE(controller.openQuickly->isVisible());
    ASSERT_TRUE(controller.openRecent->menu());
    // The clear row is there even without history, only disabled, so the submenu is never empty.
    ASSERT_EQ(controller.openRecent->menu()->actions().size(), 1);
    EXPECT_EQ(controller.openRecent->menu()->actions()[0]->text(), "Clear Menu");
    EXPECT_FALSE(controller.openRecent->menu()->actions()[0]->isEnabled());

    shell.signedIn = true;
    // One volume for each way to an image: type 1, a home volume, type 2 that is also marked as
    // home, and one with nothing set. The third gets the archive image, so type 2 goes before the
    // home flag; the last falls back to the project image.
    shell.history = { volume("P", 1), volume("home", 0, true), volume("Old", 2, true), QRVVolume {} };
    Q_EMIT menu.aboutToShow();
    EXPECT_TRUE(controller.openRecent->isEnabled());
    // The next opening refills the submenu, so these pointers are used before it and not after.
    const QList<QAction*> items = controller.openRecent->menu()->actions();
    // Four volumes, a separator and the clear row make six.
    ASSERT_EQ(items.size(), 6);
    QStringList images;
    for (int index = 0; index < 4; ++index) {
        const auto* item = qobject_cast<RecentProjectMenuItem*>(items[index]);
        ASSERT_TRUE(item);
        images << item->imageName();
        // The image itself comes from the resources.
        EXPECT_EQ(item->icon().pixmap(16).toImage(), menuImage(item->imageName()).pixmap(16).toImage());
        // Two missing images would compare equal above, so this makes sure that there is a picture
        // at all.
        EXPECT_FALSE(item->icon().pixmap(16).isNull()) << item->imageName().toStdString();
    }
    EXPECT_EQ(images, (QStringList { "menuProject", "menuMyfolder", "menu_archive", "menuProject" }));
    // Guards the comparisons in the loop: if both names gave one picture, they couldn't tell a
    // right image from a wrong one.
    EXPECT_NE(menuImage("menuProject").pixmap(16).toImage(), menuImage("menu_archive").pixmap(16).toImage());
    EXPECT_EQ(items[0]->text(), "P");
    // The home volume shows a fixed title in place of its own name, "home".
    EXPECT_EQ(items[1]->text(), "My Folder");
    EXPECT_EQ(items[3]->text(), ""); // no name: an empty title that still mounts
    EXPECT_TRUE(items[4]->isSeparator());
    EXPECT_TRUE(items[5]->isEnabled());

    LogCapture log;
    items[0]->trigger();
    items[3]->trigger();
    EXPECT_EQ(shell.calls, (QStringList { "mount P", "mount -" }));
    EXPECT_EQ(log.count(Level::Info, "[ProjectMenu] openProjectAction"), 2);
    items[5]->trigger();
    EXPECT_EQ(shell.calls.last(), "clear");
    // The clear above emptied the shell's history, so this opening goes from six rows back to the
    // clear row alone.
    Q_EMIT menu.aboutToShow();
    EXPECT_EQ(controller.openRecent->menu()->actions().size(), 1);
    EXPECT_EQ(controller.close->text(), "Close");
}

// The dock menu has three outcomes, which titles keeps apart: std::nullopt for no menu, an empty
// list for a menu without rows, and otherwise the rows in order.
TEST(DockMenuTest, ItemsFollowStorageSignInAndHistory)
{
    struct Case {
        const char* name;
        std::optional<QString> storage;
        std::optional<QString> plan;
        std::optional<qint64> tessraType;
        bool signedIn;
        bool withHistory;
        std::optional<QStringList> titles; // none: no menu
        // Expected number of "unauthenticated" log lines. It isn't simply a sign-out flag: block
        // storage gives two when signed out, but also one when signed in with an empty history.
        int unauthenticated;
    };
    // With object storage, type 1 gives an empty menu and type 2 the download row. The lower-case
    // block storage isn't taken for block storage and ends at the download row too, so its history
    // is not listed.
    const Case cases[] = {
        { "no plan", QString("BLOCK STORAGE"), std::nullopt, std::nullopt, true, true, std::nullopt, 0 },
        { "block with history", QString("BLOCK STORAGE"), QString("p"), std::nullopt, true, true,
            QStringList { "Open Recent", "P", "", "-", "Search in TESSRA" }, 0 },
        { "block, empty history", QString("BLOCK STORAGE"), QString("p"), std::nullopt, true, false,
            QStringList { "Search in TESSRA" }, 1 },
        { "block, signed out", QString("BLOCK STORAGE"), QString("p"), std::nullopt, false, true, QStringList {}, 2 },
        { "direct", QString("OBJECT STORAGE"), QString("p"), 1, true, true, QStringList {}, 0 },
        { "object storage", QString("OBJECT STORAGE"), QString("p"), 2, true, true,
            QStringList { "Download from TESSRA" }, 0 },
        { "lower-case block", QString("block storage"), QString("p"), std::nullopt, true, true,
            QStringList { "Download from TESSRA" }, 0 },
        { "object, signed out", QString("OBJECT STORAGE"), QString("p"), std::nullopt, false, true, QStringList {}, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingMenuShell shell;
        shell.signedIn = c.signedIn;
        shell.setStorage(c.storage, c.plan, c.tessraType);
        if (c.withHistory) {
            // The second volume has no name and appears as the empty title in the expected rows.
            shell.history = { volume("P", 1), QRVVolume {} };
        }
        DockMenuController dock(shell);
        LogCapture log;
        std::optional<appkit::Menu> menu = dock.dockMenu();
        ASSERT_EQ(menu.has_value(), c.titles.has_value());
        EXPECT_EQ(log.count(Level::Info, "unauthenticated"), c.unauthenticated);
        if (!menu) {
            EXPECT_EQ(log.count(Level::Error, "dockMenu() Could not get enterprise"), 1);
            continue;
        }
        QStringList titles;
        for (const appkit::MenuItem& item : menu->items()) {
            // Separators are told by their tag and written as "-", so they can't be mistaken for
            // the nameless project, whose title is an empty string.
            titles << (item.tag == appkit::Menu::separatorTag ? QString("-") : item.title);
        }
        EXPECT_EQ(titles, *c.titles);
        // The emptiness check must come before front(), which isn't allowed on an empty list.
        if (c.withHistory && c.signedIn && !titles.isEmpty() && titles.front() == "Open Recent") {
            EXPECT_FALSE(menu->isEnabled(menu->items().front())); // the header
            EXPECT_TRUE(menu->items().front().icon.isNull());
            EXPECT_EQ(menu->items()[1].icon.pixmap(16).toImage(), menuImage("menuProject").pixmap(16).toImage());
            EXPECT_FALSE(menu->items()[1].icon.isNull());
            // A project's tag is firstProjectTag plus its index in the history. Adding 1 picks the
            // second volume, which has no name, hence "mount -".
            EXPECT_TRUE(menu->perform(DockMenuController::firstProjectTag + 1)); // no name, still mounts
            EXPECT_TRUE(menu->perform(DockMenuController::searchTag));
            EXPECT_EQ(shell.calls, (QStringList { "mount -", "search" }));
        }
        if (titles == QStringList { "Download from TESSRA" }) {
            EXPECT_TRUE(menu->perform(DockMenuController::downloadTag));
            EXPECT_EQ(shell.calls, QStringList { "choose download" });
        }
    }
}

// The return value is false in every case, so the proof lies in the recorded calls: the projects
// window opens for the exact text "BLOCK STORAGE" and for nothing else tried here.
TEST(ReopenTest, OnlyBlockStorageShowsTheProjectsWindow)
{
    RecordingMenuShell shell;
    LogCapture log;
    EXPECT_FALSE(applicationShouldHandleReopen(shell));
    EXPECT_EQ(log.count(Level::Error,
                  "AppDelegate.applicationShouldHandleReopen(_:hasVisibleWindows:) Could not get enterprise"),
        1);
    // "Block Storage" differs from the accepted text in case only and must still open nothing.
    for (const char* storage : { "OBJECT STORAGE", "Block Storage" }) {
        shell.setStorage(QString(storage));
        EXPECT_FALSE(applicationShouldHandleReopen(shell));
    }
    EXPECT_TRUE(shell.calls.isEmpty());
    shell.setStorage(QString("BLOCK STORAGE"));
    EXPECT_FALSE(applicationShouldHandleReopen(shell));
    EXPECT_EQ(shell.calls, QStringList { "projects" });
    // The storage type is part of the line, so the two earlier calls don't add to this count
    // although the log covers the whole test.
    EXPECT_EQ(log.count(Level::Info,
                  "AppDelegate.applicationShouldHandleReopen(_:hasVisibleWindows:) storageType: BLOCK STORAGE"),
        1);
}

TEST(ToolbarAccountMenuTest, RowsFollowTheAccountAndTheMountedVolumes)
{
    RecordingMenuShell shell;
    QMenu menu;
    ToolbarAccountMenu controller(menu, shell);
    // Hidden by hand first. With nobody signed in the opening fills in dashes but leaves
    // visibility alone, which could not be seen if the row had started out visible.
    controller.unmountVolumes->setVisible(false);
    Q_EMIT menu.aboutToShow(); // nobody signed in
    for (QAction* value : { controller.teamAccount, controller.teamName, controller.loginName, controller.host }) {
        EXPECT_EQ(value->text(), "-");
    }
    EXPECT_FALSE(controller.unmountVolumes->isVisible()); // visibility kept

    // Only the login is set, so the name row falls back to "alice". Further down the name is set
    // but empty and wins over the login: the fallback depends on a name being absent, not on it
    // being blank.
    classic_records::QRVUser me;
    me.login = "alice";
    shell.accounts.setMe(me);
    shell.setStorage(QString("OBJECT STORAGE"));
    shell.mounted = true;
    LogCapture log;
    Q_EMIT menu.aboutToShow();
    EXPECT_EQ(log.count(Level::Info, "[ToolbarAccountMenu] menuWillOpen"), 1);
    EXPECT_EQ(controller.teamAccountTitle->text(), "Team Account");
    EXPECT_EQ(controller.teamAccount->text(), "acme");
    EXPECT_EQ(controller.teamName->text(), "Acme Inc.");
    EXPECT_EQ(controller.storageType->text(), "Classic"); // whatever the storage
    EXPECT_EQ(controller.loginName->text(), "Accout: \"alice\"");
    EXPECT_TRUE(controller.host->isVisible());
    EXPECT_EQ(controller.host->text(), ""); // no domain
    EXPECT_TRUE(controller.unmountVolumes->isVisible());
    EXPECT_TRUE(controller.separator3->isVisible());

    me.name = "";
    shell.accounts.setMe(me);
    // The unmount row and its separator go together with the mounted volumes, while the sign-out
    // row stays.
    shell.mounted = false;
    Q_EMIT menu.aboutToShow();
    EXPECT_EQ(controller.loginName->text(), "Accout: \"\""); // an empty name is used as it is
    EXPECT_FALSE(controller.unmountVolumes->isVisible());
    EXPECT_FALSE(controller.separator3->isVisible());
    EXPECT_TRUE(controller.signOut->isVisible());

    controller.signOut->trigger();
    controller.unmountVolumes->trigger();
    EXPECT_EQ(shell.calls, (QStringList { "login by another account", "unmount" }));
}

TEST(HelpMenuTest, TheCrashItemShowsWhileAltIsHeld)
{
    RecordingMenuShell shell;
    QMenu menu;
    // The lambda below captures this by reference, so a new value counts from the next opening
    // without building another controller. std::nullopt stands for a keyboard state that can't be
    // read.
    std::optional<Qt::KeyboardModifiers> modifiers = Qt::NoModifier;
    HelpMenu controller(menu, shell, [&] { return modifiers; });
    Q_EMIT menu.aboutToShow();
    EXPECT_EQ(controller.help->text(), "TESSRA Help");
    EXPECT_FALSE(controller.crashApplication->isVisible());
    EXPECT_TRUE(controller.isWatching());

    QKeyEvent press(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    QCoreApplication::sendEvent(&menu, &press);
    EXPECT_TRUE(controller.crashApplication->isVisible());
    // The release event still carries AltModifier, yet the item must hide, so the handler can't go
    // by the event's modifiers alone.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Alt, Qt::AltModifier);
    QCoreApplication::sendEvent(&menu, &release);
    EXPECT_FALSE(controller.crashApplication->isVisible());
    Q_EMIT menu.aboutToShow(); // a second opening adds no second watcher
    Q_EMIT menu.aboutToHide();
    // Two openings were followed by one closing, and that one ends the watch.
    EXPECT_FALSE(controller.isWatching());
    QCoreApplication::sendEvent(&menu, &press); // closed: nobody watches
    EXPECT_FALSE(controller.crashApplication->isVisible());

    LogCapture log;
    // The menu is already closed, so there is no watcher to remove. This is logged as an error and
    // does no more harm to the later openings.
    Q_EMIT menu.aboutToHide();
    EXPECT_EQ(log.count(Level::Error, "unexpected"), 1);
    modifiers = Qt::AltModifier; // held when the menu opens
    Q_EMIT menu.aboutToShow();
    EXPECT_TRUE(controller.crashApplication->isVisible());
    Q_EMIT menu.aboutToHide();
    // The item was still showing after the last closing. With an unreadable keyboard state the
    // opening logs an error and leaves it as it was.
    modifiers = std::nullopt;
    Q_EMIT menu.aboutToShow();
    EXPECT_EQ(log.count(Level::Error, "can't get CGEvent"), 1);
    EXPECT_TRUE(controller.crashApplication->isVisible()); // kept

    controller.help->trigger();
    controller.crashApplication->trigger();
    EXPECT_EQ(shell.calls, (QStringList { "help", "crash" }));
    EXPECT_EQ(log.count(Level::Info, "[HelpMenu] helpAction"), 1);
}
