// The item windows that local paths on the mounted volumes open.
#include "ShellFixture.h"

#include <tessra/appkit/Modal.h>
#include <tessra/classic_actions_views/QRVMetadataWindowController.h>
#include <tessra/classic_actions_views/QRVShareLinkWindowController.h>
#include <tessra/classic_actions_views/QRVTagWindowController.h>
#include <tessra/classic_app/ItemWindows.h>
#include <tessra/classic_browser/VideoStreamingWindowController.h>
#include <tessra/classic_records/VolumesRoot.h>
#include <tessra/testing/EventLoop.h>

#include <QTimer>

#include <gtest/gtest.h>

using namespace tessra;
using namespace tessra::classic_app;
using namespace std::chrono_literals;
using logging::Level;

namespace {

// Each test runs against a scratch folder set as the volumes root, with a signed-in account whose
// personal folder is MyFolder and whose volumes are Project and Hidden. The delegate's commands
// get their windows from a recording factory, so a test reads back the kind, paths and update
// count of what was made.
class ItemWindowsTest : public shell_testing::ShellFixture {
protected:
    QString root;

    void SetUp() override
    {
        startService();
        root = QDir(scratch.path()).filePath("Volumes");
        ASSERT_TRUE(QDir().mkpath(root + "/MyFolder/docs"));
        // This folder shares its name with the personal folder but lies inside a volume, so a test
        // can tell whether a path is judged by its place or by its name alone.
        ASSERT_TRUE(QDir().mkpath(root + "/Project/MyFolder"));
        ASSERT_TRUE(QDir().mkpath(root + "/Hidden"));
        classic_records::setVolumesRoot(root);
        launch();
        setUser("member");
    }

    void TearDown() override
    {
        // The root is set through a free function and outlives the fixture, so it has to be taken
        // back here, or a later test would start with a path into this test's scratch folder.
        classic_records::setVolumesRoot(QString());
        ShellFixture::TearDown();
    }

    // Replaces the cached account as a whole, so a test can call it again midway to change the
    // role. The volumes stay the same each time.
    void setUser(const QString& role)
    {
        classic_records::QRVUser user;
        user.login = "demo";
        user.role = role;
        user.cloudHome = "MyFolder";
        classic_records::QRVVolume project;
        project.name = "Project";
        project.nameWithoutPrefix = "Project";
        // Hidden starts as a copy of Project, so the two differ in their names and in hideUserName
        // only.
        classic_records::QRVVolume hidden = project;
        hidden.name = "Hidden";
        hidden.nameWithoutPrefix = "Hidden";
        hidden.hideUserName = true;
        user.volumes = std::vector { project, hidden };
        accountCache.setMe(user);
    }

    // Joins the text without normalising it, so ".." segments reach the command exactly as the
    // test wrote them.
    QString path(const QString& rest) const { return root + "/" + rest; }

    // Needs at least one made window, because back() on an empty container is undefined. The
    // result refers into the factory's list, so read it before another window is made.
    const shell_testing::RecordingItemWindowFactory::Made& last() const { return windowFactory.made.back(); }

    // Lets the 0.1 s pass and answers whether the window then ran modally
    // (the window is closed from inside the modal run, which ends it).
    bool runsModallyAfterTheDelay(QWidget* window)
    {
        // Draining the queue first shows that the modal run waits for the clock and is not merely
        // a queued call.
        EXPECT_TRUE(tessra::testing::processQueuedCalls());
        EXPECT_FALSE(appkit::isModalSessionRunning()) << "not before the delay";
        bool modal = false;
        // The poll runs on a real timer because the modal run has its own event loop, in which
        // real timers still fire while the caller is held up. It stops itself before closing the
        // window, so close() is called once.
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (appkit::isModalSessionRunning()) {
                modal = true;
                poll.stop();
                window->close();
            }
        });
        poll.start();
        // The manual clock moves by exactly the delay. If no modal session starts, the wait below
        // gives up after 5 s and the answer is false.
        clock.advance(100ms);
        tessra::testing::processEventsUntil([&] { return modal; }, 5s);
        poll.stop();
        return modal;
    }
};

TEST_F(ItemWindowsTest, CommentWindowsOnePerItemBehindTheirChecks)
{
    delegate->showCommentWindow(path("Project/a.txt"));
    ASSERT_EQ(windowFactory.made.size(), 1u);
    EXPECT_EQ(last().kind, ItemWindowKind::comment);
    // A volume's remote path puts a dot before the volume name, so Project/a.txt becomes
    // /.Project/a.txt. The personal folder's own name is dropped instead, so MyFolder/docs/b.txt
    // becomes /docs/b.txt.
    EXPECT_EQ(last().content.urls, QList<QUrl> { QUrl::fromLocalFile(path("Project/a.txt")) });
    EXPECT_EQ(last().content.relativePath, QString("/.Project/a.txt"));
    EXPECT_EQ(last().window->updates, 1);
    EXPECT_TRUE(last().window->window()->isVisible());
    EXPECT_EQ(log.count(Level::Info, "path: " + path("Project/a.txt")), 1);

    delegate->showCommentWindow(path("Project/a.txt"));
    EXPECT_EQ(windowFactory.made.size(), 1u) << "the same item's window comes to the front";
    delegate->showCommentWindow(path("MyFolder/docs/b.txt"));
    ASSERT_EQ(windowFactory.made.size(), 2u) << "the personal folder needs no volume";
    EXPECT_EQ(last().content.relativePath, QString("/docs/b.txt"));
    EXPECT_EQ(delegate->itemWindows().commentWindowCount(), 2);

    // The role partner meets a volume with hideUserName set, and the command answers with an alert
    // instead of a window. Without an account there is just a log line, so the number of made
    // windows stays at 2.
    setUser("partner");
    delegate->showCommentWindow(path("Hidden/d.txt"));
    ASSERT_EQ(alerts.shownAlerts().size(), 1u);
    EXPECT_EQ(alerts.shownAlerts()[0].alert.messageText, "Comments are not permitted to view or submit.");
    EXPECT_EQ(alerts.shownAlerts()[0].alert.style, appkit::AlertStyle::Informational);
    accountCache.setMe(std::nullopt);
    delegate->showCommentWindow(path("Project/e.txt"));
    EXPECT_EQ(log.count(Level::Error, "user is nil."), 1);
    EXPECT_EQ(windowFactory.made.size(), 2u);

    // The controller is released through the event loop and not inside close(), hence the wait for
    // the guarded pointer to turn null. The other item's window stays held, so the count goes from
    // 2 to 1.
    windowFactory.made[0].window->window()->close();
    EXPECT_TRUE(tessra::testing::processEventsUntil([&] { return !windowFactory.made[0].window; }))
        << "released when its window closes";
    EXPECT_EQ(delegate->itemWindows().commentWindowCount(), 1);
}

TEST_F(ItemWindowsTest, TheTagWindowIsForWhatLiesBelowThePersonalFolder)
{
    struct Case {
        QString path;
        ItemWindowKind kind;
        std::optional<QString> relativePath;
    };
    // The personal folder itself gets the metadata window with "/", and only what lies below it
    // gets the tag window. Project/MyFolder has the right name in the wrong place, so it gets
    // metadata too, with a closing slash that the tag path for docs does not have.
    const std::vector<Case> cases {
        { "MyFolder/docs", ItemWindowKind::tag, QString("/docs") },
        { "MyFolder", ItemWindowKind::metadata, QString("/") },
        { "Project/MyFolder", ItemWindowKind::metadata, QString("/.Project/MyFolder/") },
    };
    for (const Case& c : cases) {
        delegate->showMetadataWindow(path(c.path));
        const auto& made = last();
        EXPECT_EQ(made.kind, c.kind) << c.path.toStdString();
        EXPECT_EQ(made.content.relativePath, c.relativePath) << c.path.toStdString();
        EXPECT_EQ(made.window->updates, 1) << "before the modal run";
        EXPECT_TRUE(runsModallyAfterTheDelay(made.window->window())) << c.path.toStdString();
        // The release has to be complete before the next round: the last two cases both want a
        // metadata window, and one still held would come to the front instead of a new one being
        // made.
        EXPECT_TRUE(tessra::testing::processEventsUntil([&] { return !made.window; })) << "released at its close";
    }
    EXPECT_EQ(windowFactory.made.size(), cases.size());
}

TEST_F(ItemWindowsTest, AHeldWindowComesToTheFrontAndARefusalKeepsNothing)
{
    delegate->showMetadataWindow(path("Project/MyFolder"));
    // On its own this path would open a tag window, as the case table above shows. While a
    // metadata window is held, the request makes nothing new.
    delegate->showMetadataWindow(path("MyFolder/docs"));
    EXPECT_EQ(windowFactory.made.size(), 1u) << "only the metadata field is consulted";
    // A guarded copy of the pointer, so the test can see the window go after close().
    QPointer<shell_testing::RecordingItemWindow> metadata = last().window;
    metadata->window()->close();
    EXPECT_TRUE(tessra::testing::processEventsUntil([&] { return !metadata; }));
    EXPECT_EQ(windowFactory.disposals, 1) << "the metadata window is disposed";

    // With the factory refusing, each command logs the class it could not create. The tag slot
    // stays null, so no half-made window is held.
    windowFactory.refuse = true;
    delegate->showMetadataWindow(path("MyFolder/docs"));
    delegate->showShareLinkWindow({ path("Project/a.txt") });
    EXPECT_EQ(log.count(Level::Error, "Could not create a QRVTagWindowController instance."), 1);
    EXPECT_EQ(log.count(Level::Error, "Could not create a QRVShareLinkWindowController instance."), 1);
    EXPECT_EQ(delegate->itemWindows().controller(ItemWindowKind::tag), nullptr);
    accountCache.setMe(std::nullopt);
    delegate->showMetadataWindow(path("MyFolder/docs"));
    EXPECT_EQ(log.count(Level::Error, "user is nil or user.cloudHome is nil."), 1);
}

TEST_F(ItemWindowsTest, PairedListsCarryEveryPathWithItsRemotePath)
{
    // The two lists run in parallel: the remote path at an index belongs to the URL at the same
    // index. One path from a volume and one from the personal folder show that each is converted
    // by its own rule.
    const QStringList paths { path("Project/a.txt"), path("MyFolder/docs/b.txt") };
    delegate->showItemMailWindow(paths);
    ASSERT_EQ(windowFactory.made.size(), 1u);
    EXPECT_EQ(last().kind, ItemWindowKind::itemMail);
    EXPECT_EQ(last().content.urls, (QList<QUrl> { QUrl::fromLocalFile(paths[0]), QUrl::fromLocalFile(paths[1]) }));
    EXPECT_EQ(last().content.relativePaths, (QStringList { "/.Project/a.txt", "/docs/b.txt" }));
    // The item-mail window is shown without an update call, while the share-link window below gets
    // one before its modal run.
    EXPECT_EQ(last().window->updates, 0);
    EXPECT_TRUE(runsModallyAfterTheDelay(last().window->window()));

    delegate->showShareLinkWindow(paths);
    EXPECT_EQ(last().kind, ItemWindowKind::shareLink);
    EXPECT_EQ(last().content.relativePaths.size(), 2);
    EXPECT_EQ(last().window->updates, 1);
    QPointer<shell_testing::RecordingItemWindow> shareLink = last().window;
    EXPECT_TRUE(runsModallyAfterTheDelay(shareLink->window()));
    EXPECT_TRUE(tessra::testing::processEventsUntil([&] { return !shareLink; }));
    EXPECT_EQ(windowFactory.disposals, 1) << "the share-link window is disposed, the item-mail one is not";
}

TEST_F(ItemWindowsTest, APathOutsideTheVolumesOpensNothingAndSaysSoOnce)
{
    // The sign-in and the configured client are in place, so a refusal below comes from the path
    // and not from a missing session.
    storeSignIn();
    delegate->configureRestClientForCurrentEnvironment();
    const std::vector<std::pair<const char*, std::function<void(const QString&)>>> commands {
        { "comment", [&](const QString& p) { delegate->showCommentWindow(p); } },
        { "metadata", [&](const QString& p) { delegate->showMetadataWindow(p); } },
        { "item mail", [&](const QString& p) { delegate->showItemMailWindow({ path("Project/a.txt"), p }); } },
        { "share link", [&](const QString& p) { delegate->showShareLinkWindow({ p }); } },
        { "view on web", [&](const QString& p) { delegate->viewOnWeb(p); } },
    };
    // Project/../MyFolder/docs would resolve to an existing personal folder and still counts as
    // outside. Elsewhere is neither a volume nor the personal folder, and the root itself belongs
    // to no project.
    const QStringList outside { "/proc/self/environ", path("MyFolder/../../../../etc/passwd"),
        path("Project/../MyFolder/docs"), path("Elsewhere/c.txt"), root };
    for (const auto& [name, command] : commands) {
        for (const QString& p : outside) {
            SCOPED_TRACE(std::string(name) + " " + p.toStdString());
            // Alerts pile up over the 25 combinations, so each is measured against the count
            // before it. The log is emptied every round instead, which lets the check expect
            // exactly one line.
            const size_t shown = alerts.shownAlerts().size();
            command(p);
            ASSERT_EQ(alerts.shownAlerts().size(), shown + 1);
            EXPECT_EQ(alerts.shownAlerts().back().alert.messageText,
                "\"" + p + "\" is not on a mounted TESSRA project. This command works on the files and folders of your "
                           "projects only.");
            EXPECT_EQ(log.count(Level::Error, "[AppDelegate] path outside the volumes: " + p), 1);
            log.sink().clear();
        }
    }
    EXPECT_TRUE(windowFactory.made.empty());
    // Page openings may still be waiting in the queue, so it is drained before the opener is found
    // empty.
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_TRUE(opener.opened.empty()) << "no web page either";
}

TEST_F(ItemWindowsTest, DirectDeliveriesNeedASignInAndOfferIt)
{
    ASSERT_TRUE(delegate->authWindowController());
    // The sign-in window is already there after launch. Closing it first means that its being
    // visible later is the work of the alert's button.
    delegate->authWindowController()->window()->close();
    // Buttons count from 0 in the order of buttonTitles, so 1 is "Log-In".
    alerts.enqueueResponse(appkit::Alert::responseForButton(1));
    delegate->showDirectItemMailWindow({ path("Project/a.txt") });
    ASSERT_EQ(alerts.shownAlerts().size(), 1u);
    const appkit::Alert& alert = alerts.shownAlerts()[0].alert;
    EXPECT_EQ(alert.messageText, "Please retry after login to TESSRA.");
    EXPECT_EQ(alert.buttonTitles, (QStringList { "OK", "Log-In" }));
    EXPECT_TRUE(windowFactory.made.empty());
    ASSERT_TRUE(delegate->authWindowController());
    EXPECT_TRUE(delegate->authWindowController()->window()->isVisible()) << "Log-In opens the sign-in window";

    storeSignIn();
    delegate->configureRestClientForCurrentEnvironment();
    // These paths lie outside the volumes root and are accepted all the same: direct deliveries
    // send local files, so there is no remote path to work out.
    delegate->showDirectItemMailWindow({ "/home/me/local.pdf", "/home/me/other.pdf" });
    ASSERT_EQ(windowFactory.made.size(), 1u);
    EXPECT_EQ(last().kind, ItemWindowKind::directItemMail);
    EXPECT_EQ(last().content.urls.size(), 2) << "local files to send";
    EXPECT_TRUE(last().content.relativePaths.isEmpty());
}

TEST_F(ItemWindowsTest, ViewOnWebOpensTheFolderPage)
{
    storeSignIn();
    delegate->configureRestClientForCurrentEnvironment();
    const QString folder = service.directory().addFolder(enterpriseId, "/.Project/MyFolder");
    // Waits for a page, then takes the redirect target out of its address:
    // "...redirect_url=/f/12&x=1" gives "/f/12". The list is emptied so that the next call waits
    // for a new page. If nothing opens, the result is empty and the comparison fails.
    const auto openedPage = [&]() -> QString {
        if (!tessra::testing::processEventsUntil([&] { return !opener.opened.empty(); })) {
            return {};
        }
        const QString url = opener.opened.back().toString();
        opener.opened.clear();
        return url.section("redirect_url=", 1).section('&', 0, 0);
    };

    delegate->viewOnWeb(path("Project/MyFolder/file.txt")); // a file opens its folder
    EXPECT_EQ(openedPage(), "/f/" + folder);
    delegate->viewOnWeb(path("MyFolder"));
    EXPECT_EQ(openedPage(), "/f/0");
    delegate->viewOnWeb(path("Project")); // not known to the service
    EXPECT_EQ(openedPage(), "/f/0");
    // The personal folder and a failed look-up both lead to /f/0, so only this log line tells the
    // fallback from the regular answer.
    EXPECT_TRUE(log.anyContains("[AppDelegate] folder look-up failed: "));
}

TEST_F(ItemWindowsTest, TheDefaultFactoryMakesTheMetadataTagAndShareLinkWindowsForTheirItems)
{
    // Here the real factory is called directly, not the recording one. The casts check the
    // concrete class, and the raw pointers stay valid only as long as the smart pointers they came
    // from.
    DefaultItemWindowFactory factory(client, accountCache);
    const QUrl url = QUrl::fromLocalFile(path("Project/a.txt"));
    auto made = factory.makeWindow(ItemWindowKind::metadata, { .urls = { url }, .relativePath = QString("/Project/a.txt") });
    auto* metadata = dynamic_cast<classic_actions_views::QRVMetadataWindowController*>(made.get());
    ASSERT_NE(metadata, nullptr);
    EXPECT_EQ(metadata->url(), url);
    EXPECT_TRUE(metadata->window()->windowTitle().endsWith(" | a.txt"));

    const QUrl docs = QUrl::fromLocalFile(path("MyFolder/docs"));
    auto tag = factory.makeWindow(ItemWindowKind::tag, { .urls = { docs }, .relativePath = QString("/docs") });
    auto* tags = dynamic_cast<classic_actions_views::QRVTagWindowController*>(tag.get());
    ASSERT_NE(tags, nullptr);
    EXPECT_EQ(tags->url(), docs);

    // Share links read the plural relativePaths, one for each URL, where the metadata and tag
    // windows take the single relativePath.
    auto link = factory.makeWindow(ItemWindowKind::shareLink, { .urls = { url, docs }, .relativePaths = { "/a", "/b" } });
    auto* links = dynamic_cast<classic_actions_views::QRVShareLinkWindowController*>(link.get());
    ASSERT_NE(links, nullptr);
    EXPECT_EQ(links->urls(), (std::vector<QUrl> { url, docs }));
}

TEST_F(ItemWindowsTest, TheDefaultFactoryOpensTheVideoWindowForItsItemOnceAtATime)
{
    storeSignIn();
    delegate->configureRestClientForCurrentEnvironment();
    const QString clip = service.directory().addFile(enterpriseId, "/.Project/.clip.mp4");
    // With this status the service's answer leads to the "still being converted" alert further
    // down, so nothing has to play.
    service.setStream(clip, { .status = "converting", .channel = "main", .folder = {} });
    const auto itemOf = [](const QString& id, const QString& name) {
        return classic_records::QRVItem::fromDictionary(
            foundation::Dictionary { { "id", foundation::Value(id) }, { "name", foundation::Value(name) },
                { "type", foundation::Value("file") } });
    };
    DefaultItemWindowFactory factory(client, accountCache);
    // Built apart from the delegate, with the callbacks stubbed and the user taken as signed in.
    // The factory is declared first, so it is destroyed after the windows object that uses it.
    ItemWindows windows({ .factory = factory,
        .accountCache = accountCache,
        .restClient = client,
        .clock = clock,
        .isSignedIn = [] { return true; },
        .showAuthWindow = [] {},
        .openUserPage = [](const QString&) {} });

    windows.showVideoStreamingWindow(itemOf(clip, ".clip.mp4"));
    auto* video = dynamic_cast<classic_browser::QRVVideoStreamingWindowController*>(
        windows.controller(ItemWindowKind::videoStreaming));
    ASSERT_NE(video, nullptr);
    ASSERT_TRUE(video->item());
    EXPECT_EQ(video->item()->identifier, clip);
    // The title leaves out the leading dot of the stored name .clip.mp4.
    EXPECT_EQ(video->window()->windowTitle(), "Tessra | clip.mp4");
    EXPECT_TRUE(video->isWindowVisible());
    // Another item while it is open: the same window comes forward with its own item.
    windows.showVideoStreamingWindow(itemOf("other", "other.mp4"));
    EXPECT_EQ(windows.controller(ItemWindowKind::videoStreaming), video);
    EXPECT_EQ(video->item()->identifier, clip);

    // The service's answer for this item: still converting. The sheet's OK
    // closes the window, which releases the controller.
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return !alerts.shownAlerts().empty(); }));
    EXPECT_EQ(alerts.shownAlerts().back().alert.messageText,
        "This video is still being converted for streaming. Please try again later.");
    const auto asked = service.requestLog().matching("GET", "/api/v1/files/" + clip + "/streaming");
    // Two show calls led to one request for the clip, since the second only brought the window
    // forward.
    EXPECT_EQ(asked.size(), 1);
    ASSERT_TRUE(tessra::testing::processEventsUntil(
        [&] { return windows.controller(ItemWindowKind::videoStreaming) == nullptr; }));
    EXPECT_FALSE(log.anyContains("not available yet"));

    // A request without an item makes nothing.
    EXPECT_EQ(factory.makeWindow(ItemWindowKind::videoStreaming, {}), nullptr);
}

} // namespace
