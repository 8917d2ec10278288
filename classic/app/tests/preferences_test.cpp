// The preferences window, its tabs and the General tab.
#include "ShellFixture.h"

#include <tessra/classic_app/Preferences.h>
#include <tessra/classic_app_shared/AppNotifications.h>
#include <tessra/foundation/NotificationCenter.h>
#include <tessra/suite/SuiteNotifications.h>
#include <tessra/testing/EventLoop.h>

#include <QCheckBox>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace tessra;
using namespace tessra::classic_app;
using namespace std::chrono_literals;
using logging::Level;

namespace {

// Reaches the window through the launched application's delegate, so the wiring between delegate,
// window controller and updater is tested along with the window.
class PreferencesTest : public shell_testing::ShellFixture {
protected:
    void SetUp() override
    {
        startService("OBJECT STORAGE");
        launch();
    }

    // Counts update checks by the feed line in the log. The count runs on over the whole test, so
    // the expected values rise from 0 to 2 and then stay there.
    int updateChecks() { return log.count(Level::Info, "[SoftwareUpdaterController] Feed URL: https://updates.example/feed.xml"); }
};

TEST_F(PreferencesTest, OneKeptWindowThatCloseAndUpdateRequestsGoThrough)
{
    foundation::NotificationCenter::defaultCenter().post(NotificationName::checkForUpdate);
    EXPECT_EQ(updateChecks(), 0) << "no controller listens before the first opening";

    // The first call creates the controller, and from then on it listens for update requests. The
    // request posted before this line is therefore lost.
    delegate->showPreferencesWindow();
    PreferencesWindowController* controller = delegate->preferencesWindowController();
    ASSERT_TRUE(controller);
    QWidget* window = controller->window();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "General");
    EXPECT_EQ(controller->tabViewController()->tabText(0), "General");

    // QWidget::close() only hides a window that isn't set to be deleted on closing. The pointer is
    // compared and used again below, so the window has to survive this.
    window->close(); // the title bar's button
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(log.count(Level::Info, "[PreferencesWindowController] closeWindowAction()"), 1);
    EXPECT_EQ(log.count(Level::Info, "[PreferencesWindowController] dismiss()"), 1);
    delegate->showPreferencesWindow();
    // Equal pointers show that the second opening brings back the same controller and window and
    // builds no new ones.
    EXPECT_EQ(delegate->preferencesWindowController(), controller);
    EXPECT_EQ(controller->window(), window);
    EXPECT_TRUE(window->isVisible());

    // The General tab's button: the window closes, then one check.
    controller->generalViewController()->checkForUpdatesButton()->click();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(updateChecks(), 1);
    EXPECT_TRUE(updater.lastUpdateCheckDate());
    // Closed, the kept controller still hears it.
    foundation::NotificationCenter::defaultCenter().post(NotificationName::checkForUpdate);
    EXPECT_EQ(updateChecks(), 2);

    // The delegate carries out the closing and the check. Without it the notification still
    // arrives, but the window stays open and the count stays at 2.
    controller->setDelegate(nullptr);
    delegate->showPreferencesWindow();
    foundation::NotificationCenter::defaultCenter().post(NotificationName::checkForUpdate);
    EXPECT_TRUE(window->isVisible()) << "without a delegate the request is only logged";
    EXPECT_EQ(updateChecks(), 2);
    // Three notifications reached the controller: the button's, the one posted while the window
    // was closed and the one without a delegate. The very first came before the controller
    // existed.
    EXPECT_EQ(log.count(Level::Info,
                  "[PreferencesWindowController] notification: com.harrowfield.Tessra.CheckForUpdate"),
        3);
}

// Builds the tab directly from its services, without launch(). Starting the sync app is replaced
// by a function that writes to launches, so no test starts a real program.
class GeneralTabTest : public shell_testing::ShellFixture {
protected:
    // Held by pointer because it is made in SetUp(), once startService() has run.
    std::unique_ptr<LoginItem> loginItem;
    QStringList launches;

    void SetUp() override
    {
        startService();
        loginItem = std::make_unique<LoginItem>(system::AutostartEntries(autostartFolder()), QStringLiteral("/bin/true"));
    }

    // The bundle is a parameter so that a test can pass one without a build number; the rest comes
    // from the fixture.
    GeneralPreferencesServices services(foundation::BundleInfo info)
    {
        return { .defaults = *defaults,
            .updater = updater,
            .loginItem = *loginItem,
            .accountCache = accountCache,
            .distributedCenter = distributedCenter,
            .bundle = std::move(info),
            .launchSyncApp = [this] {
                // Notes the setting as it stands at the moment of the launch. If it were written
                // after the launch, the entry would read "enablesync=0".
                launches << QString("enablesync=%1").arg(defaults->boolValue("enablesync"));
            } };
    }
};

TEST_F(GeneralTabTest, FreshValuesTextsAndTheVersion)
{
    GeneralPreferencesViewController tab(services(bundle));
    EXPECT_EQ(tab.versionLabel()->text(), "3.2.1 (77)");
    EXPECT_FALSE(tab.logoutAtShutdownCheckbox()->isChecked());
    EXPECT_FALSE(tab.enableSyncCheckbox()->isChecked());
    EXPECT_FALSE(tab.lanchAtLoginCheckbox()->isChecked());
    EXPECT_EQ(tab.lastUpdateCheckDateLabel()->text(), QString());
    EXPECT_EQ(tab.checkForUpdatesButton()->text(), "Check For Updates...");
    EXPECT_EQ(tab.lanchAtLoginCheckbox()->text(), "Launch at Login");

    // Has the short version but no build number. The label then stays empty, as it shows both
    // parts or nothing.
    const foundation::Dictionary noBuild { { "CFBundleShortVersionString", foundation::Value("3.2.1") } };
    GeneralPreferencesViewController without(services(foundation::BundleInfo(noBuild)));
    EXPECT_EQ(without.versionLabel()->text(), QString()) << "not the short version alone";

    // Values change behind the tab: shown again, it reads them afresh.
    defaults->setBool("QRVLogoutAtShutdownKey", true);
    ASSERT_TRUE(updater.checkForUpdates());
    // Enabled through a second LoginItem on the same folder, so the tab can learn of it only from
    // the stored entry and not from its own object.
    LoginItem(system::AutostartEntries(autostartFolder()), "/bin/true").enable("TessraOSXLauncher", "/bin/true");
    // The tab was built before these changes, so the boxes and the date can be right only if this
    // call reads everything again.
    tab.viewWillAppear();
    EXPECT_TRUE(tab.logoutAtShutdownCheckbox()->isChecked());
    EXPECT_TRUE(tab.lanchAtLoginCheckbox()->isChecked()) << "the launcher's real state";
    EXPECT_FALSE(tab.lastUpdateCheckDateLabel()->text().isEmpty());
}

TEST_F(GeneralTabTest, TheBoxesWriteTheirSettings)
{
    // A click, and an assistive tool's toggle, which emits no click.
    for (const bool byClick : { true, false }) {
        SCOPED_TRACE(byClick ? "click" : "toggle");
        // Each pass ends with the boxes switched off again, so the second pass starts from the
        // same state as the first.
        GeneralPreferencesViewController tab(services(bundle));
        // In Qt both calls flip the box and emit toggled(), but only click() emits clicked(). A
        // handler tied to clicked() alone would fail the second pass.
        const auto change = [byClick](QCheckBox* box) { byClick ? box->click() : box->toggle(); };
        change(tab.logoutAtShutdownCheckbox());
        // Opens the settings file a second time, so the value must already be on disk and not just
        // in the memory of defaults.
        EXPECT_TRUE(foundation::UserDefaults(QDir(scratch.path()).filePath("defaults.ini")).boolValue("QRVLogoutAtShutdownKey"))
            << "written through at the change";
        change(tab.logoutAtShutdownCheckbox());
        EXPECT_FALSE(defaults->boolValue("QRVLogoutAtShutdownKey"));

        change(tab.lanchAtLoginCheckbox());
        // The box stands for a file: ticking it creates the login item's file and unticking
        // removes it.
        EXPECT_TRUE(QFile::exists(loginItemFile()));
        EXPECT_TRUE(tab.lanchAtLoginCheckbox()->isChecked());
        change(tab.lanchAtLoginCheckbox());
        EXPECT_FALSE(QFile::exists(loginItemFile()));
        EXPECT_FALSE(tab.lanchAtLoginCheckbox()->isChecked());
    }
}

TEST_F(GeneralTabTest, SyncOffTellsTheClientOnItsOwnNameAndOnTurnsItOn)
{
    // A named connection of its own gives the listener a different bus address from the default
    // session connection, so the sender check below can tell the two apart.
    QDBusConnection listener = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "did-logout-listener");
    {
        // The inner block destroys the observer and the tab before the named connection is dropped
        // at the end.
        ipc::DistributedNotificationCenter observer(listener);
        QObject context;
        int posted = 0;
        observer.addObserver(suite::DistributedName::classicDidLogout, &context, [&](const ipc::DistributedNotification& n) {
            // Other programs on the session bus may post the same name, so only notifications from
            // this process's default connection count.
            if (n.sender == QDBusConnection::sessionBus().baseService()) {
                ++posted;
            }
        });
        GeneralPreferencesViewController tab(services(bundle));
        // Set beforehand so that the false after switching off proves a reset and not just an
        // untouched default.
        defaults->setBool("IsSyncAlertDisabled", true);
        tab.enableSyncAction(true);
        EXPECT_EQ(launches, QStringList { "enablesync=1" }) << "written before the launch";
        EXPECT_EQ(log.count(Level::Info, "Enable sync feature"), 1);

        tab.enableSyncAction(false);
        EXPECT_FALSE(defaults->boolValue("enablesync"));
        EXPECT_FALSE(defaults->boolValue("IsSyncAlertDisabled"));
        EXPECT_EQ(log.count(Level::Info, "Disable sync feature"), 1);
        // The bus delivers later, so the event loop has to run until the notification is in.
        EXPECT_TRUE(tessra::testing::processEventsUntil([&] { return posted == 1; }));
        // Still the one launch from switching on; switching off only notifies.
        EXPECT_EQ(launches.size(), 1);
    }
    QDBusConnection::disconnectFromBus("did-logout-listener");
}

// The box needs an enterprise, object storage and a suitable role all at once; each hidden case
// takes away or changes one of them.
TEST_F(GeneralTabTest, TheSyncBoxShowsWhereThePolicyAllowsSync)
{
    classic_records::QRVEnterprise allowed;
    allowed.plan = "u2025_4";
    allowed.storageType = "OBJECT STORAGE";
    classic_records::QRVUser user;
    user.role = "member";
    struct Case {
        std::optional<classic_records::QRVEnterprise> enterprise;
        std::optional<QString> role;
        bool visible;
    };
    // A copy that differs in the storage type alone, so nothing else can be what hides the box.
    classic_records::QRVEnterprise block = allowed;
    block.storageType = "BLOCK STORAGE";
    const std::vector<Case> cases {
        { allowed, "member", true },
        { allowed, "visitor", false },
        { allowed, std::nullopt, false },
        { block, "member", false },
        { std::nullopt, "member", false },
    };
    GeneralPreferencesViewController tab(services(bundle));
    for (const Case& c : cases) {
        accountCache.setCurrentEnterprise(c.enterprise);
        if (c.role) {
            user.role = c.role;
            accountCache.setMe(user);
        } else {
            // Here there is no user at all, rather than a user without a role.
            accountCache.setMe(std::nullopt);
        }
        tab.viewWillAppear();
        // The tab is never shown, so isVisible() would be false in every case. isHidden() tells
        // whether the box itself was hidden.
        EXPECT_EQ(!tab.enableSyncCheckbox()->isHidden(), c.visible) << c.role.value_or("none").toStdString();
    }
}

TEST(PreferencesTabs, ASwitchKeepsTheTopLeftCornerAndNamesTheWindow)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* tabs = new PreferencesTabViewController(&window);
    layout->addWidget(tabs);
    // The pages differ in opposite directions: this one is 300 by 400, the other 500 by 100. A
    // window that only grew to fit would pass the width check but fail the height check.
    auto* tall = new QWidget;
    tall->setMinimumSize(300, 400);
    auto* shortPage = new QWidget;
    shortPage->setMinimumSize(500, 100);
    tabs->addTabItem(tall, "general", "general");
    tabs->addTabItem(shortPage, "advanced", "Advanced");
    tabs->localizeTabLabels();
    EXPECT_EQ(tabs->tabText(0), "General");
    EXPECT_EQ(tabs->tabText(1), "Advanced") << "other labels stay";
    window.move(120, 80);
    window.show();
    // Fits the window to the first page before its size is taken as the reference for the way
    // back.
    tabs->resizeWindow(0);
    // Read back instead of assuming 120, 80, since the window system may place the window
    // elsewhere.
    const QPoint corner = window.pos();
    const QSize tallSize = window.size();

    tabs->setCurrentIndex(1);
    EXPECT_EQ(window.pos(), corner);
    EXPECT_LT(window.height(), tallSize.height());
    EXPECT_GT(window.width(), tallSize.width());
    EXPECT_EQ(window.windowTitle(), "Advanced");
    tabs->setCurrentIndex(0);
    EXPECT_EQ(window.pos(), corner);
    EXPECT_EQ(window.size(), tallSize) << "back to the first tab's own size";
    EXPECT_EQ(window.windowTitle(), "General");
}

} // namespace
