// The upload list over the real upload job queue: what one finished job
// leads to, the rows per state, several lists and one announcement, the
// window shown again, and one real file upload against the fake service.
#include "WindowsTestSupport.h"

#include <tessra/classic_app_shared/AppNotifications.h>
#include <tessra/classic_download_windows/TransferListWindowController.h>
#include <tessra/classic_records/ByteCountFormatter.h>
#include <tessra/classic_upload/FileUploadJob.h>
#include <tessra/classic_upload/UploadError.h>
#include <tessra/classic_upload/UploadStates.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include "tessra/testing/FakeService.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace tessra::classic_download_windows {
namespace {

using namespace std::chrono_literals;
using namespace classic_upload;
using logging::Level;
using testing::LogCapture;
using testing::RecordingPoster;
using testing::settleMainQueue;
namespace Name = classic_app::NotificationName;

// An upload job whose state the test sets; resume() starts it.
class ScriptedUpload final : public UploadJob {
public:
    // States are passed as pointers to shared state objects. The job keeps the pointer and does
    // not own the state.
    explicit ScriptedUpload(QString name, const TransferState* state = &FileUploadInitialState::shared())
        : m_name(std::move(name))
        , m_state(state)
    {
    }
    // Moves the job to a state, from whichever thread the test chooses. Leaving out the error
    // clears the one from an earlier call.
    void become(const TransferState& state, std::optional<foundation::Error> error = std::nullopt)
    {
        {
            // The error is stored before the state changes, so an observer woken by the change
            // reads the error that belongs to it. The lock ends before set(), since an observer
            // calling error() from there would otherwise lock the same non-recursive mutex again.
            std::lock_guard lock(m_mutex);
            m_error = std::move(error);
        }
        m_state.set(&state);
    }
    std::optional<foundation::Error> error() const override
    {
        std::lock_guard lock(m_mutex);
        return m_error;
    }
    // Stays false even after cancel(); a cancellation shows in the state and the error instead.
    bool isCancelled() const override { return false; }
    bool isExecuting() const override
    {
        // Read once, so that the comparisons below judge the same state even if another thread
        // changes it meanwhile. A suspending file upload is not in the list, so it counts as
        // neither executing nor finished.
        const TransferState* s = m_state.get();
        return isState<FileUploadPrecheckingState>(s) || isState<FileUploadPartitioningState>(s)
            || isState<FileUploadStartingState>(s) || isState<FileUploadRunningState>(s)
            || isState<FileUploadStoppingState>(s) || isState<FolderUploadScanningState>(s)
            || isState<FolderUploadPrecheckingState>(s) || isState<FolderUploadCreatingState>(s)
            || isState<FolderUploadRunningState>(s);
    }
    // A suspended job counts as finished as well, so code that reacts to a finish has to ask
    // isTerminated() or isSuspended() to tell the two apart.
    bool isFinished() const override { return isSuspended() || isTerminated(); }
    bool isReady() const override
    {
        // Ready means having left the initial state, so suspended and terminated jobs are ready
        // too.
        return !isState<FileUploadInitialState>(m_state.get()) && !isState<FolderUploadInitialState>(m_state.get());
    }
    bool isSuspended() const override
    {
        return isState<FileUploadSuspendedState>(m_state.get()) || isState<FolderUploadSuspendedState>(m_state.get());
    }
    bool isTerminated() const override
    {
        return isState<FileUploadTerminatedState>(m_state.get()) || isState<FolderUploadTerminatedState>(m_state.get());
    }
    // Narrower than isExecuting(): scanning, prechecking, partitioning, creating and starting are
    // left out.
    bool isUploading() const override
    {
        const TransferState* s = m_state.get();
        return isState<FileUploadRunningState>(s) || isState<FileUploadStoppingState>(s)
            || isState<FolderUploadRunningState>(s);
    }
    QString name() const override { return m_name; }
    const foundation::Observable<std::shared_ptr<foundation::Progress>>& progress() const override
    {
        return m_progress;
    }
    const foundation::Observable<const TransferState*>& state() const override { return m_state; }
    // The four totals share one array: bytes, expected bytes, counts, expected counts. Nothing in
    // this class sets them, so the byte text the row tests look for comes from the progress
    // object.
    const foundation::Observable<std::uint64_t>& totalBytes() const override { return m_totals[0]; }
    const foundation::Observable<std::uint64_t>& totalBytesExpected() const override { return m_totals[1]; }
    const foundation::Observable<std::uint64_t>& totalCounts() const override { return m_totals[2]; }
    const foundation::Observable<std::uint64_t>& totalCountsExpected() const override { return m_totals[3]; }
    void cancel(bool needsResume) override
    {
        // With needsResume the job ends up suspended without an error; otherwise it is terminated
        // with the cancelled-by-user error. The cast gives both branches the common base type, as
        // the two states are different classes.
        become(needsResume ? static_cast<const TransferState&>(FileUploadSuspendedState::shared())
                           : FileUploadTerminatedState::shared(),
            needsResume ? std::nullopt : std::optional(UploadError::cancelByUser().toError()));
    }
    void resume() override
    {
        ++resumes;
        // Runs at once on the calling thread and also clears an earlier error, so a started job is
        // already running when the queue's call returns.
        become(FileUploadRunningState::shared());
    }
    // Swaps the whole progress object, unlike a change of its unit count, so the row has to move
    // its observation to the new one.
    void replaceProgress(std::shared_ptr<foundation::Progress> progress) { m_progress.set(std::move(progress)); }
    const foundation::Observable<bool>& serviceBusy() const override { return m_busy; }
    void setServiceBusy(bool busy) { m_busy.set(busy); }

    int resumes = 0; // resume() runs on the main thread here

private:
    const QString m_name;
    // Mutable because error() is const and still has to lock. It guards m_error; the state is not
    // read or set under it.
    mutable std::mutex m_mutex;
    std::optional<foundation::Error> m_error;
    foundation::Observable<const TransferState*> m_state;
    // A total of 1000 units makes the fractions easy to check: 250 completed is 0.25.
    foundation::Observable<std::shared_ptr<foundation::Progress>> m_progress { foundation::Progress::create(1000) };
    foundation::Observable<std::uint64_t> m_totals[4];
    foundation::Observable<bool> m_busy { false };
};

struct Lists {
    // Has to stay above the queue, whose initializer takes it; this order also destroys the queue
    // first.
    foundation::NotificationCenter center;
    UploadJobQueue queue { center };
    RecordingPoster poster;

    // Names in queue order, the first being the current job.
    QStringList order() const
    {
        QStringList names;
        for (qsizetype index = 0; index < queue.count(); ++index) {
            names << queue.job(index)->name();
        }
        return names;
    }
};

TEST(TransferList, WhatAFinishedJobLeadsTo)
{
    // The markup in the description must reach the notice unchanged, neither stripped nor escaped.
    const foundation::Error failure = foundation::Error::withDescription("Test", 9, "<b>Quota</b> exceeded");
    struct Case {
        const char* name;
        const TransferState* end; // none: a finish notification without a job
        std::optional<foundation::Error> error;
        std::optional<QString> title; // none: no notice
        QString informative;
        bool rotated;
        const char* logged;
    };
    // Rotation and notice are separate matters: a user's cancellation moves the queue on without a
    // notice, while a suspension keeps the job in front and does neither.
    const std::vector<Case> cases {
        { "success", &FileUploadTerminatedState::shared(), std::nullopt, "Upload completed", "", true, nullptr },
        { "failure", &FileUploadTerminatedState::shared(), failure, "Failed to upload", "<b>Quota</b> exceeded", true,
            nullptr },
        { "cancelled by the user", &FileUploadTerminatedState::shared(), UploadError::cancelByUser().toError(),
            std::nullopt, "", true, nullptr },
        { "suspended", &FileUploadSuspendedState::shared(), std::nullopt, std::nullopt, "", false, "ignore suspended" },
        { "no job", nullptr, std::nullopt, std::nullopt, "", false, "unexpected" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        LogCapture log;
        // Each case gets its own queue, center and poster, so notices and jobs from one case
        // cannot satisfy the next.
        Lists lists;
        TransferListWindowController controller(lists.queue, lists.center, lists.poster);
        auto a = std::make_shared<ScriptedUpload>("a.pdf");
        auto b = std::make_shared<ScriptedUpload>("b.pdf");
        // A is alone when it is registered and gets started; B then waits behind it. That makes
        // B's resume count a measure of the rotation.
        controller.showWindow(a);
        controller.showWindow(b);
        EXPECT_EQ(controller.window()->windowTitle(), "Upload List");
        EXPECT_GE(controller.window()->width(), 480) << "whole rows, not a sliver";
        EXPECT_GE(controller.window()->height(), 4 * 106);
        settleMainQueue();
        ASSERT_EQ(controller.listViewController()->transferListTableView()->numberOfRows(), 2);
        if (test.end != nullptr) {
            // The state changes on a worker thread, as it would for a real transfer. The join
            // makes the change complete before the main queue is run, so the list's reaction
            // happens on the main thread.
            std::thread([&] { a->become(*test.end, test.error); }).join();
        } else {
            lists.center.post(Name::finishUploadJob);
        }
        // The first pass handles the end and may rotate the queue, which posts further work for
        // the second pass.
        settleMainQueue();
        settleMainQueue(); // the rotation's reloads
        if (test.title) {
            ASSERT_EQ(lists.poster.notices.size(), 1u);
            const UserNotice& notice = lists.poster.notices[0];
            EXPECT_EQ(notice.title, *test.title);
            EXPECT_EQ(notice.subtitle, QString("a.pdf"));
            EXPECT_EQ(notice.informativeText, test.informative);
            EXPECT_TRUE(notice.identifier.startsWith("upload.success.")) << notice.identifier.toStdString();
            // The identifier is the prefix plus 36 characters; the suffix varies, so its text is
            // not compared.
            EXPECT_EQ(notice.identifier.size(), QString("upload.success.").size() + 36);
        } else {
            EXPECT_TRUE(lists.poster.notices.empty());
        }
        EXPECT_EQ(b->resumes, test.rotated ? 1 : 0);
        EXPECT_EQ(lists.order(), test.rotated ? QStringList({ "b.pdf", "a.pdf" }) : QStringList({ "a.pdf", "b.pdf" }));
        if (test.logged != nullptr) {
            // A suspended job is logged as information, a finish notification without a job as an
            // error, once in either case.
            EXPECT_EQ(log.count(test.end ? Level::Info : Level::Error, test.logged), 1);
        }
        // Rotation moves the finished job to the end and does not remove it, so the table still
        // has two rows.
        EXPECT_EQ(controller.listViewController()->transferListTableView()->numberOfRows(), 2);
    }
}

TEST(TransferList, SeveralListsOneAnnouncementAndTheWindowShownAgain)
{
    Lists lists;
    TransferListWindowController first(lists.queue, lists.center, lists.poster);
    TransferListWindowController second(lists.queue, lists.center, lists.poster);
    auto a = std::make_shared<ScriptedUpload>("a");
    auto b = std::make_shared<ScriptedUpload>("b");
    auto c = std::make_shared<ScriptedUpload>("c");
    first.showWindow(a);
    // The jobs are registered through different windows but land in the one shared queue, so
    // either list could react to the end of any of them.
    second.showWindow(b);
    second.showWindow(c);
    first.close();
    first.showWindow(); // the registrations stay as they were
    first.close(); // and finished jobs are handled with the window closed

    a->become(FileUploadTerminatedState::shared());
    settleMainQueue();
    settleMainQueue();
    EXPECT_EQ(lists.poster.notices.size(), 1u);
    // Both lists learn that A ended. A second rotation would put B behind C and start C, which the
    // next two expectations rule out.
    EXPECT_EQ(b->resumes, 1);
    EXPECT_EQ(c->resumes, 0);
    EXPECT_EQ(lists.order(), QStringList({ "b", "c", "a" }));

    b->become(FileUploadTerminatedState::shared());
    settleMainQueue();
    settleMainQueue();
    EXPECT_EQ(lists.poster.notices.size(), 2u);
    // With B ended the order is c, a, b, and C, now in front, is started once.
    EXPECT_EQ(c->resumes, 1);
    for (auto* controller : { &first, &second }) {
        EXPECT_EQ(controller->listViewController()->transferListTableView()->numberOfRows(), 3);
    }

    // The clear item removes the finished jobs; the lists reload.
    second.clearButton()->trigger();
    settleMainQueue();
    // A and B have terminated and go, C is running and stays. The clear button belongs to the
    // second window but acts on the shared queue.
    EXPECT_EQ(lists.order(), QStringList({ "c" }));
    EXPECT_EQ(second.clearButton()->toolTip(), "Remove all completions");
    EXPECT_EQ(second.listViewController()->transferListTableView()->numberOfRows(), 1);
}

TEST(TransferList, DownloadBehaviourAnswersOnlyItsOwnOpenRequest)
{
    Lists lists;
    TransferListWindowController controller(lists.queue, lists.center, lists.poster);
    auto a = std::make_shared<ScriptedUpload>("a");
    auto b = std::make_shared<ScriptedUpload>("b");
    // Appended to the queue directly, because showWindow with a job would open the window before
    // the open requests are tried.
    lists.queue.append(a);
    lists.queue.append(b);
    lists.center.post(Name::openUploadListWindow);
    settleMainQueue();
    // Checked after the main queue has run, so a late reaction to the upload request would be
    // noticed.
    EXPECT_FALSE(controller.isWindowVisible());
    lists.center.post(Name::openDownloadListWindow);
    settleMainQueue();
    EXPECT_TRUE(controller.isWindowVisible());
    EXPECT_EQ(controller.listViewController()->behavior(), TransferBehavior::download);
    EXPECT_EQ(controller.listViewController()->transferListTableView()->numberOfRows(), 2);

    // Nothing is announced, nothing rotated.
    a->become(FileUploadTerminatedState::shared());
    settleMainQueue();
    EXPECT_TRUE(lists.poster.notices.empty());
    // In the upload test the same end would start B. Here A finishes and B keeps waiting, so the
    // download behaviour leaves the queue alone.
    EXPECT_EQ(b->resumes, 0);

    EXPECT_EQ(transferBehaviorFromRawValue("upload"), TransferBehavior::upload);
    EXPECT_EQ(transferBehaviorFromRawValue("download"), TransferBehavior::download);
    // The match is case-sensitive, and an unknown value gives no behaviour instead of a default.
    EXPECT_EQ(transferBehaviorFromRawValue("Upload"), std::nullopt);
}

// Asks for the widget's own hidden flag. isVisible() would be false for everything in a row that
// is never put on screen, whatever the row decided about its parts.
bool shown(const QWidget& widget)
{
    return !widget.isHidden();
}

TEST(TransferListRow, DisplaysEachState)
{
    struct Case {
        const TransferState* state;
        // Whether the job stands first in the queue. It decides the switch button: a running job
        // offers "Suspend" when current and no switch when waiting.
        bool current;
        QString status;
        bool bar;
        bool indeterminate;
        bool cancel;
        QString switchTitle; // empty: hidden
        std::optional<QString> error = std::nullopt;
    };
    // Written into the status label before the state changes. Where a case expects it again, the
    // row must leave the text alone, as a running job's text comes from its progress.
    const QString kept = "kept";
    const std::vector<Case> cases {
        { &FileUploadInitialState::shared(), false, "Standby", false, false, true, "" },
        { &FolderUploadScanningState::shared(), true, "Scanning folders", true, true, true, "Suspend" },
        { &FolderUploadPrecheckingState::shared(), true, "Scanning folders", true, true, true, "Suspend" },
        { &FolderUploadCreatingState::shared(), true, "Creating folders", true, true, true, "Suspend" },
        { &FileUploadPartitioningState::shared(), true, kept, true, true, true, "Suspend" },
        { &FileUploadRunningState::shared(), true, kept, true, false, true, "Suspend" },
        { &FileUploadRunningState::shared(), false, kept, true, false, true, "" },
        { &FileUploadSuspendingState::shared(), true, kept, false, false, false, "" },
        { &FileUploadSuspendedState::shared(), true, "Suspended", false, false, true, "Resume" },
        { &FileUploadSuspendedState::shared(), false, "Suspended", false, false, true, "" },
        { &FileUploadTerminatedState::shared(), true, "Completed", false, false, false, "" },
        { &FileUploadTerminatedState::shared(), true, "<i>Cannot read</i>", false, false, false, "",
            QString("<i>Cannot read</i>") },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.state->name().toStdString() + (test.current ? " current" : " waiting"));
        foundation::NotificationCenter center;
        UploadJobQueue queue(center);
        // The queue starts a lone job: keep the row's job behind another when it is not the current one.
        auto other = std::make_shared<ScriptedUpload>("other", &FileUploadRunningState::shared());
        auto job = std::make_shared<ScriptedUpload>("<b>job</b>", &FileUploadStartingState::shared());
        queue.append(test.current ? job : other);
        queue.append(test.current ? other : job);
        // Appending may already have started the job. This puts it back to one common state, which
        // no case uses, so the state under test is a real change each time.
        job->become(FileUploadStartingState::shared());
        TransferListCellView row(queue);
        row.configure(job);
        settleMainQueue();
        // Set after the main queue has run, or the row's first update from configure could still
        // overwrite it.
        row.statusLabel().setText(kept);
        std::thread([&] {
            job->become(*test.state,
                test.error ? std::optional(foundation::Error::withDescription("T", 1, *test.error)) : std::nullopt);
        }).join();
        settleMainQueue();
        EXPECT_EQ(row.itemNameLabel().text(), "<b>job</b>");
        EXPECT_EQ(row.itemNameLabel().textFormat(), Qt::PlainText);
        EXPECT_EQ(row.statusLabel().text(), test.status);
        EXPECT_EQ(row.statusLabel().textFormat(), Qt::PlainText);
        EXPECT_EQ(shown(row.progress()), test.bar);
        EXPECT_EQ(row.progress().isIndeterminate(), test.indeterminate);
        if (test.bar && !test.indeterminate) {
            EXPECT_EQ(row.progress().maxValue(), 1.0);
            // The determinate bar runs from 0 to 1 and not in units, so a fresh progress of 0 out
            // of 1000 gives 0.0.
            EXPECT_EQ(row.progress().doubleValue(), 0.0);
        }
        EXPECT_EQ(shown(row.cancelButton()), test.cancel);
        // A hidden button must also lose its title, so a row cannot carry an old one into its next
        // state.
        EXPECT_EQ(row.cancelButton().text(), test.cancel ? "Cancel" : "");
        EXPECT_EQ(shown(row.switchButton()), !test.switchTitle.isEmpty());
        EXPECT_EQ(row.switchButton().text(), test.switchTitle);
    }
}

TEST(TransferListRow, ProgressSameStateAndReuse)
{
    foundation::NotificationCenter center;
    UploadJobQueue queue(center);
    auto job = std::make_shared<ScriptedUpload>("job");
    queue.append(job); // started: running
    TransferListCellView row(queue);
    row.configure(job);
    settleMainQueue();
    EXPECT_EQ(row.statusLabel().text(), ""); // the row learns the mode from the next change

    // Builds the expected text with the shared formatter, so the test does not depend on how byte
    // counts are written.
    const auto text = [](qint64 bytes) {
        return classic_records::fileByteCountString(
            bytes, { .zeroPadsFractionDigits = true, .allowsNonnumericFormatting = false });
    };
    std::thread([&] { job->progress().get()->setCompletedUnitCount(250); }).join();
    settleMainQueue();
    EXPECT_EQ(row.statusLabel().text(), text(250) + " / " + text(1000));
    // 250 of 1000 units.
    EXPECT_EQ(row.progress().doubleValue(), 0.25);
    EXPECT_TRUE(shown(row.progress()));

    // A new progress object is followed too.
    auto next = foundation::Progress::create(2000);
    // The new object is attached first and advanced afterwards, so the row has to follow the later
    // change, not just read the object when it arrives: 1500 of 2000.
    job->replaceProgress(next);
    next->setCompletedUnitCount(1500);
    settleMainQueue();
    EXPECT_EQ(row.statusLabel().text(), text(1500) + " / " + text(2000));

    // While the service keeps refusing the row says so, progress or not; then the counts are back.
    std::thread([&] { job->setServiceBusy(true); }).join();
    settleMainQueue();
    EXPECT_EQ(row.statusLabel().text(), "The service is busy. Trying again…");
    // Sets the count again while the service is busy; a progress update must not replace the
    // message.
    next->setCompletedUnitCount(1500);
    settleMainQueue();
    EXPECT_EQ(row.statusLabel().text(), "The service is busy. Trying again…");
    job->setServiceBusy(false);
    settleMainQueue();
    // No progress change follows the end of the busy phase, so the row has to restore the counts
    // by itself.
    EXPECT_EQ(row.statusLabel().text(), text(1500) + " / " + text(2000));

    // The same state object again: the bar stays, status and buttons refresh.
    job->become(FileUploadRunningState::shared());
    settleMainQueue();
    // Still 1500 of 2000. Treating the repeated state as a fresh start would have reset the bar to
    // 0.
    EXPECT_EQ(row.progress().doubleValue(), 0.75);

    // After the job stopped executing a progress change leaves bar and text.
    job->become(FileUploadSuspendedState::shared());
    // Sent right after the suspension, before the main queue has run, so the row receives both
    // together and must still end with "Suspended".
    next->setCompletedUnitCount(1800);
    settleMainQueue();
    EXPECT_EQ(row.statusLabel().text(), "Suspended");
    EXPECT_FALSE(shown(row.progress()));

    // The buttons act on the queue: the switch resumes the suspended current job.
    row.switchButton().click();
    // The first resume came from the queue when the lone job was appended, the second comes from
    // this click.
    EXPECT_EQ(job->resumes, 2);

    // Reused for another job: the former one no longer reaches the row.
    auto other = std::make_shared<ScriptedUpload>("other");
    // Has to come before configure, as when a table recycles its cell. Both the state and the
    // progress of the former job change afterwards, and either would alter the label if still
    // observed.
    row.prepareForReuse();
    row.configure(other);
    std::thread([&] { job->become(FileUploadTerminatedState::shared()); }).join();
    next->setCompletedUnitCount(2000);
    settleMainQueue();
    EXPECT_EQ(row.itemNameLabel().text(), "other");
    EXPECT_EQ(row.statusLabel().text(), "Standby");
}

class TransferListUpload : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        // A fatal failure here skips the test body, but TearDown still runs and has to cope with
        // members that were never filled.
        ASSERT_TRUE(service.start(tessra::testing::FakeService::Options {}, &error)) << error.toStdString();
        auto& directory = service.directory();
        const qint64 acme = directory.addEnterprise({ .account = "acme", .name = "Acme" }).id;
        const qint64 alice = directory.addUser({ .enterpriseId = acme, .login = "alice", .password = "pw" }).id;
        folderID = directory.addFolder(acme, "/Projects");
        client = std::make_unique<zvwsdk::ZVWRestClient>(std::make_shared<security::MemoryKeychain>());
        const QUrl base = service.webBase();
        // QUrl::host() leaves out the port, so it is added by hand to reach the fake service.
        client->setSettings(zvwsdk::ZVWRestClientSettings(base.scheme(),
            base.host() + QLatin1Char(':') + QString::number(base.port()), service.clientId(), service.clientSecret()));
        client->setRequestTimeout(5s);
        // The token is issued by the fake service itself, and its expiry lies an hour ahead, well
        // beyond the length of the test.
        client->setCredential(zvwsdk::ZVWOAuthCredential(
            service.issueAccessToken(alice), "unused", QDateTime::currentDateTimeUtc().addSecs(3600), "alice"));
    }
    void TearDown() override
    {
        // The controller goes before the queue, center and poster it was given. Then the job's
        // callbacks are drained and events run until the job is gone, because it works with a
        // plain pointer to the client, which is destroyed only after TearDown. If no job was made,
        // the weak pointer has expired and the wait ends at once.
        controller.reset();
        lists.reset();
        FileUploadJob::drainCallbacks();
        EXPECT_TRUE(tessra::testing::processEventsUntil([&] { return made.expired(); }, 20s));
    }

    QTemporaryDir dir;
    tessra::testing::FakeService service;
    std::unique_ptr<zvwsdk::ZVWRestClient> client;
    QString folderID;
    std::unique_ptr<Lists> lists = std::make_unique<Lists>();
    std::unique_ptr<TransferListWindowController> controller;
    // Weak, so that watching for the job's end does not keep it alive.
    std::weak_ptr<FileUploadJob> made;
};

TEST_F(TransferListUpload, ARealFileUploadIsListedAndAnnounced)
{
    QFile file(dir.filePath("report.bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(2500, 'r'));
    // Closing flushes the buffered bytes to disk; the job opens the file by path and must find its
    // full length.
    file.close();
    FileUploadEnvironment environment;
    environment.client = client.get();
    // The 2500 bytes are more than twice this size, so the upload does not fit in one part of
    // 1000.
    environment.basePartSize = 1000;
    environment.failurePause = 0ms;
    auto created = FileUploadJob::create(File::create(dir.filePath("report.bin")).value(), folderID, environment);
    ASSERT_TRUE(created.ok());
    const std::shared_ptr<FileUploadJob> job = created.value();
    // Noted as soon as the job exists, so TearDown waits for it even if a later assertion ends the
    // test early.
    made = job;

    controller = std::make_unique<TransferListWindowController>(lists->queue, lists->center, lists->poster);
    controller->showWindow(job);
    // A real upload needs several turns of the event loop, so this waits for the notice instead of
    // settling once. The assertion also protects the access to notices[0] below.
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return !lists->poster.notices.empty(); }, 30s));
    // The notice may come before the row's own update, so the queue runs once more before the row
    // is read.
    settleMainQueue();
    EXPECT_EQ(lists->poster.notices[0].title, "Upload completed");
    EXPECT_EQ(lists->poster.notices[0].subtitle, QString("report.bin"));
    auto* row
        = dynamic_cast<TransferListCellView*>(controller->listViewController()->transferListTableView()->viewAtRow(0));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->iconName(), "file");
    EXPECT_EQ(row->statusLabel().text(), "Completed");
    EXPECT_FALSE(shown(row->cancelButton()));
    // Looks up the file in the service's directory and compares the stored bytes, so a notice
    // without a complete upload would fail.
    EXPECT_EQ(service.uploadedContents(
                  service.directory()
                      .item(service.directory().users().front()->enterpriseId, "/Projects/report.bin", false)
                      ->id),
        QByteArray(2500, 'r'));
}

} // namespace
} // namespace tessra::classic_download_windows
