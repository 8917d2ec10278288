// The download list with real jobs against the fake service: one file fails
// (its alert), one is cancelled from its row (no notice), one completes (one
// desktop notification on python3-dbusmock's server); a completed folder's
// row opens its file steps.
#include "WindowsTestSupport.h"

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/appkit/testing/ScriptedAlertPresenter.h>
#include <tessra/classic_download/FileDownloadJob.h>
#include <tessra/classic_download/FolderDownloadJob.h>
#include <tessra/classic_download_windows/DownloadListWindowController.h>
#include <tessra/network/TransferSession.h>
#include <tessra/network/URLError.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/system/CrashReporter.h>
#include <tessra/system/UserNotificationSender.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include "tessra/testing/FakeService.h"
#include "tessra/testing/NotificationDaemon.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace tessra::classic_download_windows {
namespace {

using namespace std::chrono_literals;
using classic_download::DownloadEnvironment;
using classic_download::DownloadJob;
using classic_download::DownloadQueue;
using tessra::testing::FakeService;
using tessra::testing::FileContent;
using tessra::testing::processEventsUntil;
namespace State = classic_download::DownloadJobState;

// Sets up a service with one user and one project, a client signed in as that user, and a queue.
// Tests open the list, register jobs through it and wait with settled(), which needs the event
// loop to run.
class DownloadListEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(service.start(FakeService::Options {}, &error)) << error.toStdString();
        auto& directory = service.directory();
        const qint64 acme = directory.addEnterprise({ .account = "acme", .name = "Acme" }).id;
        const qint64 alice = directory.addUser({ .enterpriseId = acme, .login = "alice", .password = "pw" }).id;
        // The project's root item; the tests put their files and folders below it.
        root = directory.addProject(alice, { .name = QStringLiteral("Project") }).itemId;
        client = std::make_unique<zvwsdk::ZVWRestClient>(std::make_shared<security::MemoryKeychain>());
        const QUrl base = service.webBase();
        // The settings take host and port as one string, joined by a colon.
        client->setSettings(zvwsdk::ZVWRestClientSettings(base.scheme(),
            base.host() + QLatin1Char(':') + QString::number(base.port()), service.clientId(), service.clientSecret()));
        client->setRequestTimeout(10s);
        // The service issues the token directly, so the tests need no sign-in step. It expires
        // after 3600 seconds, well beyond the waits used here.
        client->setCredential(zvwsdk::ZVWOAuthCredential(
            service.issueAccessToken(alice), "unused", QDateTime::currentDateTimeUtc().addSecs(3600), "alice"));
        ASSERT_TRUE(dest.isValid() && cache.isValid());
    }

    void TearDown() override
    {
        // The controller refers to the queue, so it goes first.
        controller.reset();
        queue.reset();
        client.reset();
        // The jobs must be released once the list and the queue are gone; one still held after 30
        // seconds fails the test. Events are processed meanwhile because a job may be kept by work
        // that is still queued.
        EXPECT_TRUE(processEventsUntil(
            [&] { return std::all_of(made.begin(), made.end(), [](const auto& job) { return job.expired(); }); }, 30s));
    }

    DownloadEnvironment environment()
    {
        // Holds plain pointers into the fixture, so the client, the transport and the reporter
        // must stay in place while jobs use them.
        return DownloadEnvironment { .client = client.get(),
            .transport = &transport,
            .cacheFolder = cache.path(),
            .crashReporter = &reporter,
            .digestWaitMargin = 2s };
    }
    template <class Job> std::shared_ptr<Job> track(std::shared_ptr<Job> job)
    {
        // Kept as a weak pointer: a strong one would itself keep the job alive and defeat the
        // check in TearDown().
        made.push_back(job);
        return job;
    }
    void openList(UserNoticePoster& poster)
    {
        // The list keeps references to the queue and to the poster, so a poster made in a test
        // must outlive the use of the list.
        controller = std::make_unique<DownloadListWindowController>(*queue, poster);
        controller->showWindow();
    }
    DownloadListViewController& list() { return *controller->listViewController(); }
    // Compares jobs by address, since names need not be unique. It asks the table afresh on each
    // call, because a cell found earlier may have been given to another job. Null when no row
    // shows the job.
    DownloadCellView* rowOf(const DownloadJob& job)
    {
        appkit::TableView& table = *list().downloadListTableView();
        for (int row = 0; row < table.numberOfRows(); ++row) {
            if (auto* cell = dynamic_cast<DownloadCellView*>(table.viewAtRow(row)); cell && cell->job().get() == &job) {
                return cell;
            }
        }
        return nullptr;
    }
    // Completed, and the completion handled by the list (the row's report
    // reaches the main queue a little after the state can be read).
    bool settled(const std::vector<std::shared_ptr<DownloadJob>>& jobs)
    {
        const bool done = processEventsUntil(
            [&] {
                return std::all_of(jobs.begin(), jobs.end(), [&](const auto& job) {
                    // The state alone is too early: the row's report may still be on its way, and
                    // alerts and notices depend on the list having handled it.
                    return job->state().get() == State::completed && queue->isCompletionHandled(*job);
                });
            },
            60s);
        // Runs after a timeout as well; the return value still tells whether all jobs finished
        // within 60 seconds.
        testing::settleMainQueue();
        return done;
    }

    FakeService service;
    std::unique_ptr<zvwsdk::ZVWRestClient> client;
    QTemporaryDir dest;
    QTemporaryDir cache;
    network::TransferSession transport;
    system::RecordingCrashReporter reporter;
    QString root;
    std::vector<std::weak_ptr<DownloadJob>> made;
    std::unique_ptr<DownloadQueue> queue = std::make_unique<DownloadQueue>();
    appkit::testing::ScriptedAlertPresenter alerts;
    // Declared after the presenter it refers to, so it is destroyed before it.
    appkit::ScopedAlertPresenter scopedAlerts { alerts };
    std::unique_ptr<DownloadListWindowController> controller;
};

TEST_F(DownloadListEndToEnd, FailedCancelledAndCompletedFilesAreAnnouncedOnceEach)
{
    tessra::testing::NotificationDaemon daemon;
    // The test server must be up before the first notification is sent, or the call would find
    // nobody to record it.
    ASSERT_TRUE(daemon.waitUntilServing()) << "python3-dbusmock's notification_daemon could not be started";
    // The same name is used below to pick this test's calls out of the server's record.
    system::UserNotificationSender sender("Download test");
    SenderNoticePoster poster(sender);
    openList(poster);

    // 64 bytes of 'b' with a digest of forty zeros: the contents arrive whole but cannot match, so
    // the job fails on verification and not on transfer.
    const QString badId = service.addDownloadableChild(
        root, "bad.bin", FileContent { .bytes = QByteArray(64, 'b'), .sha1 = QString(40, QLatin1Char('0')) });
    const QString slowId
        = service.addDownloadableChild(root, "slow.bin", FileContent { .bytes = QByteArray(400'000, 's') });
    // 400,000 bytes at 20,000 per second take about 20 seconds, which leaves time to cancel the
    // job while it is running.
    service.setContentFault(slowId, { .bytesPerSecond = 20'000 });
    const QString goodId
        = service.addDownloadableChild(root, "good.bin", FileContent { .bytes = QByteArray(1000, 'g') });
    auto bad = track(classic_download::FileDownloadJob::create(badId, "bad.bin", dest.path(), environment()));
    auto slow = track(classic_download::FileDownloadJob::create(slowId, "slow.bin", dest.path(), environment()));
    auto good = track(classic_download::FileDownloadJob::create(goodId, "good.bin", dest.path(), environment()));
    // The order of registration is the order of work: the bad file runs first, and the good one
    // stays initial until the other two are out of the way.
    list().registerJob(bad);
    list().registerJob(slow);
    list().registerJob(good);
    EXPECT_EQ(good->state().get(), State::initial);

    // The failure is announced, then the slow file starts; it is cancelled from its row.
    ASSERT_TRUE(processEventsUntil([&] { return slow->state().get() == State::running; }, 60s));
    // The slow job is running by now, so exactly one alert at this point shows that the failure
    // was announced before the queue moved on.
    ASSERT_EQ(alerts.shownAlerts().size(), 1u);
    EXPECT_EQ(alerts.shownAlerts()[0].alert.messageText, "File is invalid");
    EXPECT_EQ(alerts.shownAlerts()[0].alert.informativeText,
        "The received contents differ from the digest the service gave for the file.")
        << "trying again cannot mend a digest that does not match";
    EXPECT_EQ(alerts.shownAlerts()[0].alert.style, appkit::AlertStyle::Critical);
    // Goes through the real button of the row, so the path from the click to the end of the job is
    // covered.
    DownloadCellView* slowRow = rowOf(*slow);
    ASSERT_NE(slowRow, nullptr);
    slowRow->cancelButton().click();

    ASSERT_TRUE(settled({ bad, slow, good }));
    EXPECT_EQ(slow->error()->code(), network::URLErrorCancelled);
    EXPECT_FALSE(good->error().has_value());
    // Still one alert: the cancel has ended the slow job with an error, yet added no alert of its
    // own.
    EXPECT_EQ(alerts.shownAlerts().size(), 1u);
    QList<QVariantList> calls;
    QString error;
    // The server is a separate process, so the call can show up later than the job's end; the loop
    // asks again until one is there.
    ASSERT_TRUE(processEventsUntil([&] {
        calls = daemon.notifyCalls("Download test", &error);
        return !calls.isEmpty();
    })) << error.toStdString();
    // Reading once more after settling gives a second, unwanted notification the chance to be
    // seen; the first answer alone could miss it.
    testing::settleMainQueue();
    calls = daemon.notifyCalls("Download test", &error);
    ASSERT_EQ(calls.size(), 1) << error.toStdString();
    EXPECT_EQ(calls[0].value(0).toString(), "Download test");
    // In the desktop Notify call, argument 0 is the application name and argument 4 the body.
    // value() gives an empty variant past the end, so a shorter call fails the comparison instead
    // of crashing.
    EXPECT_EQ(calls[0].value(4).toString(), "Download completed.");
    EXPECT_EQ(rowOf(*good)->statusLabel().text(), "Completed");
    // The failed job's row keeps its error as status after the later jobs have run.
    EXPECT_EQ(rowOf(*bad)->statusLabel().text(), "File is invalid");
}

TEST_F(DownloadListEndToEnd, CompletedFolderRowOpensItsFileSteps)
{
    testing::RecordingPoster poster;
    openList(poster);
    // Builds a tree of two levels: A holds the file f and the folder B, and B holds g.
    const QString folderA = service.directory().addChild(root, "A", true);
    service.addDownloadableChild(folderA, "f", FileContent { .bytes = QByteArray(10, 'f') });
    const QString folderB = service.directory().addChild(folderA, "B", true);
    service.addDownloadableChild(folderB, "g", FileContent { .bytes = QByteArray(5, 'g') });
    auto folder = track(classic_download::FolderDownloadJob::create(folderA, "A", dest.path(), environment()));
    list().registerJob(folder);
    ASSERT_TRUE(settled({ folder }));
    // One notice for the folder as a whole, although two files were fetched.
    EXPECT_EQ(poster.notices.size(), 1u);

    DownloadCellView* row = rowOf(*folder);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->iconName(), "folder");
    // The folder is the only job in the queue, so it is row 0. The click must come after
    // completion, which settled() has ensured.
    list().clickRow(0);
    FolderDownloadDetailWindowController* detail = list().detailWindowController();
    ASSERT_TRUE(detail->isWindowVisible());
    appkit::TableView& table
        = *qobject_cast<FolderDownloadDetailViewController*>(detail->contentViewController())->tableView();
    QStringList rows;
    // Reads the rows in table order, so the comparison below checks their order as well as their
    // text.
    for (int index = 0; index < table.numberOfRows(); ++index) {
        auto* cell = dynamic_cast<FolderDownloadDetailCellView*>(table.viewAtRow(index));
        rows << cell->filePathLabel().text() + " | " + cell->statusLabel().text();
    }
    // Paths start at the downloaded folder's own name, and the file of the inner folder comes
    // before the one directly in A.
    EXPECT_EQ(rows, QStringList({ "A/B/g | Completed", "A/f | Completed" }));
}

} // namespace
} // namespace tessra::classic_download_windows
