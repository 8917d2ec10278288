// The download list row: what it shows for each state at the head or not,
// what its observations change, its buttons, and reuse.
#include "WindowsTestSupport.h"

#include <tessra/classic_download_windows/DownloadCellView.h>
#include <tessra/classic_records/ByteCountFormatter.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/network/URLError.h>

#include <gtest/gtest.h>

#include <thread>

namespace tessra::classic_download_windows {
namespace {

using classic_download::DownloadQueue;
using logging::Level;
using testing::LogCapture;
using testing::ScriptedJob;
using testing::settleMainQueue;
namespace State = classic_download::DownloadJobState;

class RecordingDelegate final : public DownloadCellViewDelegate {
public:
    // Stores the state as read during the report, which may be later than the change that caused
    // it.
    void jobStateChange(DownloadCellView& cell) override { reported.push_back(cell.job()->state().get()); }
    void cancelButtonClick(DownloadCellView&) override { ++cancels; }
    void suspendButtonClick(DownloadCellView&) override { ++suspends; }
    std::vector<qint64> reported;
    int cancels = 0;
    int suspends = 0;
};

// These rows are never put on screen, so isVisible() would be false for every child. isHidden()
// tells whether the row itself has hidden the widget.
bool shown(const QWidget& widget)
{
    return !widget.isHidden();
}

foundation::Error failure(const QString& text)
{
    // The description is what counts here: the row shows it as the status of a failed job.
    return foundation::Error::withDescription(QStringLiteral("Test"), 7, text);
}

TEST(DownloadCellView, DisplaysEachStateAtTheHeadAndBehindIt)
{
    struct Case {
        qint64 state;
        bool head;
        bool progress;
        bool indeterminate;
        QString status;
        bool cancel;
        QString suspend; // empty: hidden
        std::optional<foundation::Error> error = std::nullopt;
    };
    const QString suspended = "Suspended";
    // Pairs that differ in the head flag show what the place in the queue decides: a preparing or
    // running job offers "Suspend" at the head and nothing behind it, and a suspended one loses
    // "Resume". The state 99 stands for a value the row does not know, which leaves the status
    // empty but keeps cancel.
    const std::vector<Case> cases {
        { State::initial, true, false, false, suspended, true, "" },
        { State::preparing, true, true, true, "", true, "Suspend" },
        { State::preparing, false, true, true, "", true, "" },
        { State::running, true, true, false, "", true, "Suspend" },
        { State::running, false, true, false, "", true, "" },
        { State::canceling, true, true, false, "", false, "" },
        { State::suspended, true, false, false, suspended, true, "Resume" },
        { State::suspended, false, false, false, suspended, true, "" },
        { State::completed, true, false, false, "Completed", false, "" },
        { State::completed, false, false, false, "<b>Disk full</b>", false, "", failure("<b>Disk full</b>") },
        // A cancelled download reads as a cancelled upload does.
        { State::completed, true, false, false, "Cancel", false, "", network::makeURLError(network::URLErrorCancelled) },
        { State::resuming, true, false, false, "", false, "" },
        { State::verifying, true, false, false, "Verifying…", true, "" },
        { 99, true, false, false, "", true, "" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(::testing::Message() << "state " << test.state << (test.head ? " at the head" : " behind"));
        // A fresh queue per case, so no job of an earlier case can take the head.
        DownloadQueue queue;
        auto job = std::make_shared<ScriptedJob>("job", State::initial, "<i>report</i>.pdf");
        // Set before configure(), and no events are processed afterwards, so the checks see what
        // configure() shows by itself.
        job->become(test.state, test.error);
        // Another job goes in first and takes the head, which pushes the tested one to second
        // place.
        if (!test.head) {
            queue.append(std::make_shared<ScriptedJob>("other"));
        }
        queue.append(job);
        DownloadCellView row(queue);
        row.configure(job);
        EXPECT_EQ(row.fileNameLabel().text(), "<i>report</i>.pdf");
        // The name contains tags on purpose: as plain text they appear as typed, and a file name
        // cannot format the label. The status label gets the same check with an error text.
        EXPECT_EQ(row.fileNameLabel().textFormat(), Qt::PlainText);
        EXPECT_TRUE(shown(row.fileNameLabel()));
        EXPECT_EQ(shown(row.progress()), test.progress);
        EXPECT_EQ(row.progress().isIndeterminate(), test.indeterminate);
        EXPECT_EQ(row.statusLabel().text(), test.status);
        EXPECT_EQ(row.statusLabel().textFormat(), Qt::PlainText);
        EXPECT_EQ(shown(row.cancelButton()), test.cancel);
        EXPECT_EQ(shown(row.suspendButton()), !test.suspend.isEmpty());
        EXPECT_EQ(row.suspendButton().text(), test.suspend);
        EXPECT_EQ(row.iconName(), "folder"); // not a file download
        // A completed job is the one state in the table that is not observed; even the unknown
        // state is.
        EXPECT_EQ(row.isObserving(), test.state != State::completed);
    }
}

// A walk the service keeps refusing says so, then counts on once it answers.
TEST(DownloadCellView, APreparingJobSaysWhenTheServiceIsBusy)
{
    DownloadQueue queue;
    auto job = std::make_shared<ScriptedJob>("job", State::preparing);
    queue.append(job);
    DownloadCellView row(queue);
    row.configure(job);
    // Set after configure(), so the text has to arrive through the observation and not through the
    // first display.
    job->setCount(12);
    settleMainQueue();
    EXPECT_EQ(row.statusLabel().text(), "12 Checking items…");
    // Changes the flag from another thread and joins it, so the change is surely made before the
    // queue is settled.
    std::thread([&] { job->setServiceBusy(true); }).join();
    settleMainQueue();
    EXPECT_EQ(row.statusLabel().text(), "The service is busy. Trying again…");
    EXPECT_TRUE(shown(row.cancelButton()));
    // No new count is set here: the row must return to the 12 it was given before the service
    // became busy.
    job->setServiceBusy(false);
    settleMainQueue();
    EXPECT_EQ(row.statusLabel().text(), "12 Checking items…");
}

TEST(DownloadCellView, FollowsTheTotalsAndReportsStableStates)
{
    // Created before the row so that the capture covers all the lines counted below.
    LogCapture log;
    DownloadQueue queue;
    auto job = std::make_shared<ScriptedJob>("job", State::running);
    queue.append(job);
    DownloadCellView row(queue);
    RecordingDelegate delegate;
    row.configure(job);
    row.setDelegate(&delegate);
    EXPECT_EQ(row.progress().maxValue(), 100); // counts are not read at configure time

    // Above the maximum nothing changes.
    job->setWritten(150);
    // 150 is above the indicator's maximum of 100, so the row logs the "prevent flicker" line and
    // keeps both value and status.
    settleMainQueue();
    EXPECT_EQ(log.count(Level::Debug, "prevent flicker"), 1);
    EXPECT_EQ(row.progress().doubleValue(), 0);
    EXPECT_EQ(row.statusLabel().text(), "");

    // Written counts are read back from the indicator, from another thread too.
    std::thread([&] {
        // The expected total goes first: it raises the maximum to 3,000,000, and 1,500,000 then
        // fits. In the other order the written count would meet a maximum of 100 and be dropped,
        // like the 150 above.
        job->setExpected(3'000'000);
        job->setWritten(1'500'000);
    }).join();
    settleMainQueue();
    EXPECT_EQ(row.progress().maxValue(), 3'000'000);
    EXPECT_EQ(row.progress().doubleValue(), 1'500'000);
    // Builds the expectation with the formatter itself, so the test does not depend on how it
    // words sizes.
    const auto text = [](qint64 bytes) {
        return classic_records::fileByteCountString(
            bytes, { .zeroPadsFractionDigits = true, .allowsNonnumericFormatting = false });
    };
    EXPECT_EQ(row.statusLabel().text(), text(1'500'000) + " / " + text(3'000'000));

    // A count only counts while preparing.
    job->setCount(4);
    // The job is running, so the count is logged as an error and the byte totals stay in the
    // status.
    settleMainQueue();
    EXPECT_EQ(log.count(Level::Error, "expect \"preparing\" state"), 1);
    EXPECT_EQ(row.statusLabel().text(), text(1'500'000) + " / " + text(3'000'000));
    EXPECT_TRUE(delegate.reported.empty());

    // Canceling updates the row but is not reported; a written count then
    // refreshes the displays and leaves the value.
    job->become(State::canceling);
    job->setWritten(2'000'000);
    settleMainQueue();
    EXPECT_TRUE(delegate.reported.empty());
    EXPECT_EQ(log.count(Level::Debug, "canceling & resuming is an unstable state, do not notify"), 1);
    EXPECT_FALSE(shown(row.cancelButton()));
    // 2,000,000 would fit below the maximum, so the old value shows that the canceling state held
    // it back.
    EXPECT_EQ(row.progress().doubleValue(), 1'500'000);

    // Each observed change is reported with the state read when it is handled.
    job->become(State::verifying);
    // Both changes are made before the main queue runs. When the first report is handled the job
    // is already completed, so the list holds completed twice and verifying never appears.
    job->become(State::completed);
    settleMainQueue();
    EXPECT_EQ(delegate.reported, (std::vector<qint64> { State::completed, State::completed }));
    EXPECT_EQ(row.statusLabel().text(), "Completed");

    // A preparing job's count.
    auto folder = std::make_shared<ScriptedJob>("folder", State::preparing);
    // Drops the former job before the row is given the new one, in the order a table would use.
    row.prepareForReuse();
    row.configure(folder);
    folder->setCount(12);
    settleMainQueue();
    EXPECT_EQ(row.statusLabel().text(), "12 Checking items…");
}

TEST(DownloadCellView, ButtonsActOnTheJobThenTellTheDelegate)
{
    struct Case {
        qint64 state;
        // Expected arguments of cancel() after the suspend click: true asks for a cancel that can
        // be resumed, and an empty list means cancel() was not called.
        std::vector<bool> cancels;
        int resumes;
    };
    const std::vector<Case> cases {
        { State::preparing, { true }, 0 },
        { State::running, { true }, 0 },
        { State::suspended, {}, 1 },
        { State::initial, {}, 0 },
        { State::verifying, {}, 0 },
    };
    DownloadQueue queue;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.state);
        auto job = std::make_shared<ScriptedJob>("job", test.state);
        DownloadCellView row(queue);
        RecordingDelegate delegate;
        row.configure(job);
        row.setDelegate(&delegate);
        // Called directly instead of through the button, so states in which the button is hidden
        // can be tested too.
        row.suspendButtonClick();
        EXPECT_EQ(job->cancels, test.cancels);
        EXPECT_EQ(job->resumes, test.resumes);
        // The delegate hears of the click even for initial and verifying, where nothing was done
        // to the job.
        EXPECT_EQ(delegate.suspends, 1);
        row.cancelButtonClick();
        // The cancel click passes false, meaning no resume. Looking at the last entry leaves room
        // for the true that the suspend click may have added.
        EXPECT_EQ(job->cancels.back(), false);
        EXPECT_EQ(delegate.cancels, 1);
    }

    LogCapture log;
    // Never configured, so both clicks find no job: each logs an error and returns before the
    // delegate is told.
    DownloadCellView empty(queue);
    RecordingDelegate delegate;
    empty.setDelegate(&delegate);
    empty.suspendButtonClick();
    empty.cancelButtonClick();
    EXPECT_EQ(log.count(Level::Error, "job is nil"), 2);
    EXPECT_EQ(delegate.suspends + delegate.cancels, 0);
}

TEST(DownloadCellView, ReusedRowNoLongerHearsItsFormerJob)
{
    DownloadQueue queue;
    auto former = std::make_shared<ScriptedJob>("former", State::running, "former");
    auto next = std::make_shared<ScriptedJob>("next", State::initial, "next");
    DownloadCellView row(queue);
    RecordingDelegate delegate;
    row.configure(former);
    row.setDelegate(&delegate);

    // A change whose work is already queued, then the row is taken for another job.
    std::thread([&] { former->become(State::completed); }).join();
    // No events have run since the thread ended, so the former job's work is still waiting while
    // the row changes hands.
    row.prepareForReuse();
    row.configure(next);
    // A second change, made after the reuse, covers the other half: an observation that should
    // have ended by now.
    former->become(State::suspended);
    settleMainQueue();
    EXPECT_TRUE(delegate.reported.empty());
    EXPECT_EQ(row.fileNameLabel().text(), "next");
    // An initial job reads "Suspended" as well, so the status alone would not tell the two jobs
    // apart; the name and the empty report list do.
    EXPECT_EQ(row.statusLabel().text(), "Suspended");

    // A row that is gone drops what its job queued for it.
    auto gone = std::make_unique<DownloadCellView>(queue);
    gone->configure(former);
    gone->setDelegate(&delegate);
    std::thread([&] { former->become(State::completed); }).join();
    // Destroyed with the report still queued: the waiting work must notice that its row is gone.
    // The delegate outlives the row, so a stray report would be recorded and fail the check below.
    gone.reset();
    settleMainQueue();
    EXPECT_TRUE(delegate.reported.empty());
}

} // namespace
} // namespace tessra::classic_download_windows
