// The real ports over the volume library, in the test session (private
// session bus and XDG folders).
#include <tessra/testing/LogCapture.h>

#include <tessra/classic_actions_views/DirectItemMailProgress.h>
#include <tessra/appkit/AlertPresenter.h>
#include <tessra/appkit/testing/ScriptedAlertPresenter.h>
#include <tessra/classic_app/ClassicShellPorts.h>
#include <tessra/classic_auth/ClassicKeychain.h>
#include <tessra/classic_auth/StringCipher.h>
#include <tessra/classic_app_shared/AppNotifications.h>
#include <tessra/classic_download_windows/DownloadListWindowController.h>
#include <tessra/classic_download_windows/TransferListWindowController.h>
#include <tessra/foundation/NotificationCenter.h>
#include <tessra/classic_records/QRVEnterprise.h>
#include <tessra/classic_records/QRVItem.h>
#include <tessra/classic_records/QRVUsersManager.h>
#include <tessra/classic_records/VolumesRoot.h>
#include <tessra/classic_volumes/PluginElection.h>
#include <tessra/foundation/UserDefaults.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/testing/EventLoop.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessra;
using namespace tessra::classic_app;
using tessra::testing::LogCapture;
using foundation::Array;
using foundation::Value;

namespace {

// These tests drive `ClassicShellPorts` with the real services behind it, replacing only what a
// test must control. The fixture owns those services and hands them over as one bundle from
// `services()`; a test builds its ports from that bundle, calls them, then reads the result from
// the fixture's objects, from the ports' window holders or from the captured log. Because the
// ports are locals of the test body, they are destroyed before the services they work with. The
// environment and the current user are process-wide, so both are put back after a test.
class ClassicShellPortsTest : public ::testing::Test {
protected:
    // The elections and the channel in folders of our own: other tests of the session use them too.
    void SetUp() override
    {
        // A fatal check: without a valid folder the variables below would point outside the test's
        // own space.
        ASSERT_TRUE(dir.isValid());
        qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
        qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
    }
    void TearDown() override
    {
        // Other tests run in the same process and would otherwise inherit paths into a folder that
        // is about to be deleted. A variable that was unset comes back empty, which the XDG rules
        // treat the same way.
        qputenv("XDG_CONFIG_HOME", previousConfigHome);
        qputenv("XDG_DATA_HOME", previousDataHome);
        // The users manager is shared by the whole process, so a user set by one test would still
        // be logged in for the next.
        classic_records::QRVUsersManager::sharedManager().setMe(std::nullopt);
    }

    // Call this once per test. The executor is rebuilt by every call, so a second one would
    // destroy the executor that the first bundle was built from.
    ClassicShellServices services()
    {
        classic_volumes::StoneExecutorSettings relay;
        // Nothing creates this file, so launching the relay fails predictably, and the tests rely
        // on that failure.
        relay.stone = dir.filePath("no-stone");
        relay.runtimeFolder = dir.filePath("relay");
        relay.defaults = &defaults;
        executor.emplace(relay);
        return ClassicShellServices {
            .defaults = defaults,
            .keychain = keychain,
            .cipher = cipher,
            .oldAppGroupIdentifier = "group.test.shell-ports",
            .pluginkitTool = PLUGINKIT_TOOL,
            .clock = clock,
            .relay = *executor,
            .volumes = volumes,
        };
    }

    // Declared first because the volumes root and the defaults take their paths from it. Members
    // are destroyed in reverse order, so the folder is removed only after they are gone.
    QTemporaryDir dir;
    // Read by a member initialiser, which runs before `SetUp` overwrites the variable.
    QByteArray previousConfigHome = qgetenv("XDG_CONFIG_HOME");
    QByteArray previousDataHome = qgetenv("XDG_DATA_HOME");
    classic_records::ScopedVolumesRoot root { dir.filePath("Volumes") };
    foundation::UserDefaults defaults { dir.filePath("defaults.ini") };
    security::MemoryKeychain keychain { classic_auth::classicAccessGroup };
    classic_auth::LocalStringCipher cipher;
    foundation::ManualClock clock;
    std::optional<classic_volumes::QRVStoneExecutor> executor;
    // Shared with the ports: they install their mounter and AFP settings here, where a test can
    // observe them.
    classic_volumes::LocalVolumeService volumes;
};

} // namespace

TEST_F(ClassicShellPortsTest, TheExtensionsSwitchChannelAndCommandsAreReal)
{
    ClassicShellPorts ports(services());
    std::vector<std::pair<int, QStringList>> commands;
    ports.setCommandHandler([&](int command, const QStringList& paths) { commands.emplace_back(command, paths); });

    ports.runFinderSyncPluginkitCommand("use");
    // The election is read back from storage rather than from the ports, which proves the command
    // was written through.
    EXPECT_EQ(classic_volumes::storedPluginElection(finderSyncBusName), classic_volumes::PluginElection::use);
    // Capturing starts after the valid command, so the count of one belongs to the rejected one
    // alone.
    LogCapture log;
    // Election names are matched case-sensitively: "use" was accepted above, "USE" is refused with
    // an error.
    ports.runFinderSyncPluginkitCommand("USE");
    EXPECT_EQ(log.count(logging::Level::Error, "[ShellPorts] no such election: USE"), 1);

    ports.setupFinderSyncWormhole();
    ports.sendTarget({ QUrl::fromLocalFile(dir.filePath("Volumes/Plans")).toString() });
    EXPECT_TRUE(ports.finderSyncService().wormhole().messageWithIdentifier("target"));
    ports.resetFinderSyncSettings();
    EXPECT_TRUE(ports.finderSyncService().wormhole().messageWithIdentifier("settings"));

    const QString item = dir.filePath("Volumes/Plans/a");
    // The event is a dictionary with an integer command and an array of paths. Command 3 with one
    // path must reach the handler as the pair (3, {item}).
    ports.finderSyncService().receivedFinderEvent(
        { { "command", Value::integer(3) }, { "paths", Array { Value(item) } } });
    // The handler may run only once the event loop turns, hence the wait. It is a fatal check
    // because `front()` on an empty vector is undefined.
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return !commands.empty(); }));
    EXPECT_EQ(commands.front(), (std::pair<int, QStringList> { 3, { item } }));
}

TEST_F(ClassicShellPortsTest, MountingGoesThroughTheRelayTheMounterAndTheVolumeService)
{
    // Held in an optional so that the test can destroy the ports midway and look at what they
    // leave behind in `volumes`.
    std::optional<ClassicShellPorts> ports(std::in_place, services());
    EXPECT_NE(volumes.gvfsMounter(), nullptr);

    const auto settings = classic_auth::AFPClientSettings::make(foundation::Dictionary {
        { "stone_host_port", Value(QString("files.example:443/ssl")) }, { "stone_sport", Value(QString("10548")) } });
    ASSERT_TRUE(settings);
    ports->setLocalVolumeAFPSettings(*settings);
    ASSERT_TRUE(volumes.afpSettings());
    // The port is given as the string "10548" and must come out as a number.
    EXPECT_EQ(volumes.afpSettings()->securePort(), 10548);

    classic_records::QRVUser me;
    me.identifier = foundation::Number::integer(7);
    me.login = "alice";
    me.cloudHome = "home1";
    classic_records::QRVUsersManager::sharedManager().setMe(me);
    // Uses the fixture's own defaults, keychain and cipher, the same ones the ports received, so
    // that they can find the password saved here.
    classic_auth::UserSecretStore(defaults, keychain, cipher).save("alice", "pw");
    classic_records::QRVVolume volume;
    volume.name = "Team";
    // Login and password come from the current user and the secret store, the port from the
    // argument and the path from the volume's name. The host is localhost because the connection
    // goes through the relay.
    EXPECT_EQ(ports->constructAFPURL(volume, 10548), QUrl("afp://alice:pw@localhost:10548/Team"));

    EXPECT_FALSE(ports->isRelayRunning());
    EXPECT_FALSE(ports->launchStone()); // no relay program here
    EXPECT_FALSE(ports->hasConnectedVolume());
    EXPECT_EQ(ports->connectedVolumeURLs(), std::nullopt);
    // With nothing mounted, unmounting counts as success.
    EXPECT_TRUE(ports->unmountVolumes());

    ports->appendToVolumeHistory(volume);
    EXPECT_EQ(ports->volumeHistory().volumes().size(), 1u);
    ports->clearVolumeHistory();
    EXPECT_TRUE(ports->volumeHistory().volumes().empty());

    LogCapture log;
    appkit::testing::ScriptedAlertPresenter alerts;
    const appkit::ScopedAlertPresenter scopedAlerts { alerts };
    // The answer must be queued before `openFile` raises its alert. Button 0 is the one that
    // copies the path, as the clipboard check below shows.
    alerts.enqueueResponse(appkit::Alert::responseForButton(0));
    ports->openFile(dir.filePath("missing.txt"));
    EXPECT_TRUE(log.anyContains("[ShellPorts] cannot open " + dir.filePath("missing.txt")));
    ASSERT_EQ(alerts.shownAlerts().size(), 1u) << "the user is told, not only the log";
    EXPECT_EQ(alerts.shownAlerts()[0].alert.messageText, "Could not open “" + dir.filePath("missing.txt") + "”.");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), dir.filePath("missing.txt")) << "the offered copy of the path";

    // The volume service outlives the ports, so their destructor has to withdraw the mounter.
    ports.reset();
    EXPECT_EQ(volumes.gvfsMounter(), nullptr);
}

TEST_F(ClassicShellPortsTest, ProjectsAndSearchWindowsAreOneOfEachAndMadeAgainAfterClosing)
{
    ClassicShellServices shell = services();
    int fetches = 0;
    // Replaces the real fetch with a stub that counts calls and completes at once with an empty
    // list. It must be set before the bundle is moved into the ports.
    shell.fetchProjects = [&fetches](classic_browser::ProjectsUseCase::Completion done) {
        ++fetches;
        done(std::vector<classic_records::QRVVolume> {});
    };
    ClassicShellPorts ports(std::move(shell));
    ShellBrowserWindows& windows = ports.browserWindows();

    ports.showProjectsWindow();
    auto* projects = windows.projectsWindowController();
    ASSERT_NE(projects, nullptr);
    EXPECT_TRUE(projects->isWindowVisible());
    ports.showProjectsWindow();
    EXPECT_EQ(windows.projectsWindowController(), projects);
    // Showing an open window again only brings back the same controller; it does not fetch a
    // second time.
    EXPECT_EQ(fetches, 1);

    ports.showSearchWindow();
    auto* search = windows.searchWindowController();
    ASSERT_NE(search, nullptr);
    EXPECT_TRUE(search->isWindowVisible());
    ports.showSearchWindow();
    EXPECT_EQ(windows.searchWindowController(), search);

    // Closed windows are dropped; the next request makes a new one, which fetches again.
    projects->closeWindowAction();
    search->closeWindowAction();
    // Deferred deletions normally wait for the event loop; this runs them now, for any receiver.
    // The `projects` and `search` pointers must not be used after this line.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(windows.projectsWindowController(), nullptr);
    EXPECT_EQ(windows.searchWindowController(), nullptr);
    ports.showProjectsWindow();
    ASSERT_NE(windows.projectsWindowController(), nullptr);
    EXPECT_TRUE(windows.projectsWindowController()->isWindowVisible());
    // The count going from 1 to 2 proves the window is new. Comparing pointers would not, since a
    // freed address can be reused.
    EXPECT_EQ(fetches, 2);

    // Without an application delegate a window's request is logged, not lost silently.
    LogCapture log;
    windows.projectsWindowController()->searchAction();
    EXPECT_TRUE(log.anyContains("[ShellBrowserWindows] no application delegate"));
}

TEST_F(ClassicShellPortsTest, OneChooserForDownloadsAndUploadsSwitchesModeEvenWhileOpen)
{
    ClassicShellPorts ports(services());
    ShellBrowserWindows& windows = ports.browserWindows();

    ports.showChooseItemWindow(TransferBehavior::download, {});
    auto* chooser = windows.chooseItemWindowController();
    ASSERT_NE(chooser, nullptr);
    // This pointer is kept through the whole test to show that one view is reconfigured, not
    // replaced, when the mode changes.
    auto* content = chooser->chooseItemViewController();
    ASSERT_NE(content, nullptr);
    EXPECT_TRUE(chooser->isWindowVisible());
    EXPECT_EQ(chooser->window()->windowTitle(), "Select a target");
    EXPECT_EQ(content->behavior(), classic_browser::TransferBehavior::download);
    EXPECT_EQ(content->transferButton()->text(), "Download");
    EXPECT_FALSE(content->defaultDownloadFolderPopUpButton()->isHidden());

    // Open as a download chooser, an upload request turns it into an upload
    // chooser for the new paths, its button and pop-up included.
    const QStringList paths { dir.filePath("report.txt"), dir.filePath("second.txt") };
    ports.showChooseItemWindow(TransferBehavior::upload, paths);
    EXPECT_EQ(windows.chooseItemWindowController(), chooser);
    EXPECT_TRUE(chooser->isWindowVisible());
    // The controller and its view both report a mode and paths, so both are checked for being in
    // step.
    EXPECT_EQ(chooser->behavior(), classic_browser::TransferBehavior::upload);
    EXPECT_EQ(chooser->uploadPaths(), paths);
    EXPECT_EQ(content->behavior(), classic_browser::TransferBehavior::upload);
    EXPECT_EQ(content->uploadPaths(), paths);
    EXPECT_EQ(content->transferButton()->text(), "Upload");
    EXPECT_TRUE(content->defaultDownloadFolderPopUpButton()->isHidden());

    // Closing forgets the paths; the next opening reuses the controller.
    chooser->closeWindowAction();
    EXPECT_FALSE(chooser->isWindowVisible());
    EXPECT_FALSE(content->uploadPaths());
    ports.showChooseItemWindow(TransferBehavior::download, {});
    EXPECT_EQ(windows.chooseItemWindowController(), chooser);
    EXPECT_EQ(chooser->chooseItemViewController(), content);
    EXPECT_EQ(content->transferButton()->text(), "Download");
    EXPECT_FALSE(content->uploadPaths());
    chooser->close();
}

TEST_F(ClassicShellPortsTest, TheRecentEventsPanelOpensItemsThroughTheVolumes)
{
    ClassicShellPorts ports(services());
    classic_records::QRVUser me;
    me.identifier = foundation::Number::integer(7);
    me.login = "alice";
    me.cloudHome = "home1";
    classic_records::QRVUsersManager::sharedManager().setMe(me);
    const auto parsed = foundation::parseJson(R"({"id": "h", "name": "notes.txt", "type": "file",
        "path_collection": {"entries": [{"name": "/", "type": "folder"}, {"name": "home1", "type": "folder"},
            {"name": "notes.txt", "type": "file"}]}})");
    ASSERT_TRUE(parsed.ok() && parsed->isDictionary());
    const auto item = classic_records::QRVItem::fromDictionary(*parsed->asDictionary());
    // Without a local path, the failure expected below could have a cause other than the mounter.
    ASSERT_TRUE(item.localFullPath());

    auto panel = ports.browserWindows().makeRecentEvents();
    LogCapture log;
    panel->openContent(item);
    // Not mounted and no relay program here: the mounter's failure, not a missing opener.
    EXPECT_TRUE(std::holds_alternative<classic_browser::RecentEventsViewController::Failed>(panel->state()));
    EXPECT_FALSE(log.anyContains("no item opener"));
}

TEST_F(ClassicShellPortsTest, TheTransferWindowsAreMadeOnceAndKeptForTheProcess)
{
    ClassicShellPorts ports(services());
    ShellTransferWindows& windows = ports.transferWindows();

    ports.showDownloadListWindow();
    classic_download_windows::DownloadListWindowController* const downloads = windows.downloadListWindowController();
    ASSERT_NE(downloads, nullptr);
    EXPECT_TRUE(downloads->window()->isVisible());
    downloads->window()->close();
    ports.showDownloadListWindow();
    // Closing only hides this window, which is why the old pointer may still be used.
    EXPECT_EQ(windows.downloadListWindowController(), downloads) << "the list keeps its jobs across a close";
    EXPECT_TRUE(downloads->window()->isVisible());

    ports.showDeliveringDirectFileWindow();
    classic_actions_views::DirectItemMailProgressWindowController* const deliveries
        = windows.directItemMailProgressWindowController();
    ASSERT_NE(deliveries, nullptr);
    EXPECT_TRUE(deliveries->window()->isVisible());
    ASSERT_NE(deliveries->progressViewController(), nullptr);
    EXPECT_TRUE(deliveries->progressViewController()->isEmptyViewShown()) << "no delivery runs";
    // Turned off by hand, so that finding it on again can only come from the next show reading the
    // state afresh.
    deliveries->progressViewController()->showEmptyView(false);
    deliveries->window()->close();
    ports.showDeliveringDirectFileWindow();
    EXPECT_EQ(windows.directItemMailProgressWindowController(), deliveries);
    EXPECT_TRUE(deliveries->window()->isVisible());
    EXPECT_TRUE(deliveries->progressViewController()->isEmptyViewShown()) << "the empty state is read again";
}

TEST_F(ClassicShellPortsTest, TheUploadListOpensBeforeAnyUploadAndOnlyOnce)
{
    using classic_download_windows::TransferListWindowController;
    // The list must be prepared before the notification is posted, so that something is there to
    // answer it.
    auto request = [](ClassicShellPorts& ports) {
        ports.prepareUploadListWindow();
        foundation::NotificationCenter::defaultCenter().post(classic_app::NotificationName::openUploadListWindow);
    };
    {
        // Scoped so that these ports and their list are gone before the second case, where they
        // could otherwise answer the notification.
        ClassicShellPorts ports(services());
        request(ports);
        TransferListWindowController* const list = ports.transferWindows().uploadListWindowController();
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return list->isWindowVisible(); }));
        EXPECT_EQ(list->window()->windowTitle(), "Upload List");
        list->dismiss();
        EXPECT_FALSE(list->isWindowVisible()) << "a logout's walk closes it";
        request(ports);
        EXPECT_EQ(ports.transferWindows().uploadListWindowController(), list);
        ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return list->isWindowVisible(); }));
    }
    // A choose-item window's list answers already: no second window.
    TransferListWindowController chooserList;
    // Prepared before the ports are asked, so they find a list already answering and make none of
    // their own.
    chooserList.prepareUploadList();
    ClassicShellPorts ports(services());
    request(ports);
    EXPECT_EQ(ports.transferWindows().uploadListWindowController(), nullptr);
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return chooserList.isWindowVisible(); }));
}
