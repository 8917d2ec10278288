// The download list window over scripted jobs, and the folder download
// detail window: clicks, clearing, one announcement for several lists,
// reports held while an alert is up, and the detail window's list.
#include "WindowsTestSupport.h"

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/appkit/testing/ScriptedAlertPresenter.h>
#include <tessra/classic_download/FolderDownloadJob.h>
#include <tessra/classic_download_windows/DownloadListWindowController.h>

#include <gtest/gtest.h>

#include <functional>

namespace tessra::classic_download_windows {
namespace {

using classic_download::DownloadQueue;
using classic_download::FolderDownloadStep;
using logging::Level;
using testing::LogCapture;
using testing::RecordingPoster;
using testing::ScriptedJob;
using testing::settleMainQueue;
using Exec = FolderDownloadStep::Execution;
namespace State = classic_download::DownloadJobState;

// Compares membership and order in one expectation: a job that was dropped, duplicated or moved
// changes the list of IDs.
QStringList queueOrder(const DownloadQueue& queue)
{
    QStringList ids;
    for (const auto& job : queue.queue()) {
        ids << job->ID();
    }
    return ids;
}

TEST(DownloadListWindow, ShowsTheQueueClearsAndIgnoresClicksOnOtherRows)
{
    LogCapture log;
    DownloadQueue queue;
    // Queue and poster are declared before the controller that takes them, so they are destroyed
    // after it.
    RecordingPoster poster;
    DownloadListWindowController controller(queue, poster);
    controller.showWindow();
    EXPECT_EQ(controller.window()->windowTitle(), "Download List");
    // A first window shows whole rows (106 px each), not a sliver of one.
    EXPECT_GE(controller.window()->width(), 480);
    EXPECT_GE(controller.window()->height(), 4 * 106);
    DownloadListViewController& list = *controller.listViewController();
    appkit::TableView& table = *list.downloadListTableView();
    EXPECT_EQ(table.numberOfRows(), 0);
    list.clickRow(-1);
    list.clickRow(0);
    // Row -1 is a click below the rows and row 0 does not exist in an empty table. Both end in the
    // "empty" log line, hence 2.
    EXPECT_EQ(log.count(Level::Debug, "empty"), 2);

    auto error = foundation::Error::withDescription("Test", 1, "failed");
    auto running = std::make_shared<ScriptedJob>("C", State::running);
    auto done = std::make_shared<ScriptedJob>("A", State::completed);
    auto failed = std::make_shared<ScriptedJob>("B");
    failed->become(State::completed, error);
    auto waiting = std::make_shared<ScriptedJob>("D");
    queue.takeFirstCompletion(*done); // announced long ago
    // B completed with an error and this test installs no scripted alert presenter, so its
    // completion is taken here before a row can see it.
    queue.takeFirstCompletion(*failed);
    auto folder = classic_download::FolderDownloadJob::create("E", "E", "/nonexistent");
    for (const std::shared_ptr<classic_download::DownloadJob>& job :
        std::initializer_list<std::shared_ptr<classic_download::DownloadJob>> {
            running, done, failed, waiting, folder }) {
        // Goes straight to the queue instead of through registerJob, so the list has to be shown
        // again below to pick up the five jobs.
        queue.append(job);
    }
    controller.close();
    controller.showWindow(); // appearing reloads
    ASSERT_EQ(table.numberOfRows(), 5);
    for (int row = 0; row < 5; ++row) {
        auto* cell = dynamic_cast<DownloadCellView*>(table.viewAtRow(row));
        ASSERT_NE(cell, nullptr);
        // Compares job pointers, so a row showing the right text for the wrong job would still
        // fail.
        EXPECT_EQ(cell->job(), queue.jobAt(row));
    }

    // A file job's row and a folder that has not completed open nothing.
    list.clickRow(0);
    list.clickRow(4);
    // Two clicks add a single "empty" line, taking the count from 2 to 3. The file job's row and
    // the unfinished folder's row are not handled alike, though neither opens the window.
    EXPECT_EQ(log.count(Level::Debug, "empty"), 3);
    ASSERT_NE(list.detailWindowController(), nullptr);
    EXPECT_FALSE(list.detailWindowController()->isWindowVisible());

    controller.clearAction()->trigger();
    // Clearing goes by the completed state and not by success: A, which succeeded, and B, which
    // failed, both leave. The other three keep their relative order.
    EXPECT_EQ(queueOrder(queue), QStringList({ "C", "D", "E" }));
    EXPECT_EQ(table.numberOfRows(), 3);

    controller.dismiss();
    EXPECT_FALSE(controller.isWindowVisible());
}

TEST(DownloadListWindow, SeveralListsAnnounceACompletionOnce)
{
    DownloadQueue queue;
    RecordingPoster poster;
    appkit::testing::ScriptedAlertPresenter alerts;
    // Puts the scripted presenter in place before the controllers exist; it is declared after the
    // presenter, so it goes away first.
    appkit::ScopedAlertPresenter scoped(alerts);
    DownloadListWindowController first(queue, poster);
    DownloadListWindowController second(queue, poster);
    first.showWindow();
    second.showWindow();
    auto a = std::make_shared<ScriptedJob>("A");
    auto b = std::make_shared<ScriptedJob>("B");
    first.listViewController()->registerJob(a);
    second.listViewController()->registerJob(b);
    // A different object with the ID of a queued job. It is refused through the other list, which
    // shows that duplicates are found by ID across the shared queue, not by pointer or per list.
    second.listViewController()->registerJob(std::make_shared<ScriptedJob>("A"));
    ASSERT_EQ(alerts.shownAlerts().size(), 1u);
    EXPECT_EQ(alerts.shownAlerts()[0].alert.messageText, "Already downloaded");
    EXPECT_EQ(alerts.shownAlerts()[0].alert.style, appkit::AlertStyle::Critical);
    // A met an empty queue and was started on registration; B came second and waits.
    EXPECT_EQ(a->resumes, 1);
    EXPECT_EQ(b->resumes, 0);
    first.close(); // a closed list's rows still report

    // A small file's 2, 7, 5 read late as 5 three times, in each list.
    a->become(State::verifying);
    // Both changes come before the main queue runs, so the observers work with a job that has
    // already ended. Three readings in each of two lists give six chances to announce, and one
    // notice is expected.
    a->become(State::completed);
    settleMainQueue();
    ASSERT_EQ(poster.notices.size(), 1u);
    EXPECT_EQ(poster.notices[0].informativeText, "Download completed.");
    EXPECT_EQ(poster.notices[0].title, "");
    EXPECT_TRUE(poster.notices[0].identifier.startsWith("Download.SuccessNotification_"));
    // The suffix differs from notice to notice, so its length is checked and not its text: 36
    // characters after the prefix.
    EXPECT_EQ(poster.notices[0].identifier.size(), QString("Download.SuccessNotification_").size() + 36);
    EXPECT_EQ(b->resumes, 1);
    // The finished job moves behind the waiting one, and B was started once although two lists saw
    // A end.
    EXPECT_EQ(queueOrder(queue), QStringList({ "B", "A" }));

    // A job that ends within its own start, before any row observes it, is
    // announced all the same, once.
    b->become(State::completed);
    // B's end is handled before Q is registered, so Q finds nothing running and is started at
    // once.
    settleMainQueue();
    auto quick = std::make_shared<ScriptedJob>("Q");
    quick->resumeTo = State::completed;
    first.listViewController()->registerJob(quick);
    // Gives the second list a row for the finished Q too, a further chance to announce it twice.
    second.listViewController()->downloadListTableView()->reloadData();
    settleMainQueue();
    // One notice each for A, B and Q.
    EXPECT_EQ(poster.notices.size(), 3u);
}

// Answers at once, after letting the main queue run as a modal loop does.
class SpinningAlertPresenter final : public appkit::AlertPresenter {
public:
    // Called from inside runModal, so it sees the state of things while the alert is up. May be
    // left empty.
    std::function<void()> whileUp;
    QStringList shown;
    appkit::AlertResult runModal(const appkit::Alert& alert) override
    {
        shown << alert.messageText + " | " + alert.informativeText;
        if (whileUp) {
            whileUp();
        }
        return { .shown = true, .response = appkit::ModalResponse::FirstButton };
    }

protected:
    // Completes with a default result and records nothing in shown, so an alert presented as a
    // sheet would be missed by the expectation on that list.
    void presentSheet(const appkit::Alert&, QWidget&, appkit::AlertCompletion completion) override { completion({}); }
};

TEST(DownloadListWindow, ReportsWaitWhileAnAlertIsUp)
{
    DownloadQueue queue;
    RecordingPoster poster;
    SpinningAlertPresenter alerts;
    appkit::ScopedAlertPresenter scoped(alerts);
    DownloadListWindowController controller(queue, poster);
    controller.showWindow();
    DownloadListViewController& list = *controller.listViewController();
    auto a = std::make_shared<ScriptedJob>("A");
    auto b = std::make_shared<ScriptedJob>("B");
    list.registerJob(a);
    list.registerJob(b);
    // C was resumed by the user from its row and runs beside A.
    auto c = std::make_shared<ScriptedJob>("C", State::running);
    queue.append(c);
    list.downloadListTableView()->reloadData();

    // Neither 99 can come from a correct run. If the alert never appears, the values stay and the
    // zero checks below fail instead of passing by accident.
    std::size_t noticesWhileUp = 99;
    int bResumesWhileUp = 99;
    alerts.whileUp = [&] {
        c->become(State::completed);
        settleMainQueue();
        // Sampled after the queue has run but before the alert returns; a later look could not
        // tell held reports from prompt ones.
        noticesWhileUp = poster.notices.size();
        bResumesWhileUp = b->resumes;
    };
    // A failure goes to an alert with the error's description as its message, so A adds nothing to
    // the poster.
    a->become(State::completed, foundation::Error::withDescription("Test", 1, "File is invalid"));
    settleMainQueue();
    EXPECT_EQ(alerts.shown, QStringList({ "File is invalid | Please try again after a while." }));
    EXPECT_EQ(noticesWhileUp, 0u);
    EXPECT_EQ(bResumesWhileUp, 0);
    EXPECT_EQ(poster.notices.size(), 1u); // C's, once the alert was dismissed
    // Two jobs ended, A and C, but B is started a single time.
    EXPECT_EQ(b->resumes, 1);
}

TEST(FolderDownloadDetailWindow, ListsTheFileStepsOfTheLastShownPlan)
{
    auto controller = FolderDownloadDetailWindowController::instantiate();
    ASSERT_NE(controller, nullptr);
    const auto step = [](Exec exec, QString path, bool done, std::optional<QString> error = std::nullopt) {
        FolderDownloadStep made;
        made.exec = exec;
        made.path = std::move(path);
        made.isDone = done;
        if (error) {
            made.error = foundation::Error::withDescription("Test", 1, *error);
        }
        return made;
    };
    // Renders the table as "path | status", with "-" for a hidden status label, so a hidden label
    // differs from an empty one.
    const auto rows = [&] {
        QStringList shown;
        auto* detail = qobject_cast<FolderDownloadDetailViewController*>(controller->contentViewController());
        appkit::TableView& table = *detail->tableView();
        for (int row = 0; row < table.numberOfRows(); ++row) {
            auto* cell = dynamic_cast<FolderDownloadDetailCellView*>(table.viewAtRow(row));
            shown << cell->filePathLabel().text() + " | "
                    + (cell->statusLabel().isHidden() ? QString("-") : cell->statusLabel().text());
        }
        return shown;
    };

    controller->showWindow({ step(Exec::makeDirectory, "A", true), step(Exec::makeDirectory, "A/B", true) });
    EXPECT_EQ(controller->window()->windowTitle(), "Folder Download Detail");
    EXPECT_TRUE(controller->isWindowVisible());
    // A plan of directories alone still opens the window, with no rows.
    EXPECT_EQ(rows(), QStringList());

    controller->showWindow({ step(Exec::makeDirectory, "A", true), step(Exec::downloadFile, "A/<b>x</b>", true),
        step(Exec::makeDirectory, "A/B", true), step(Exec::downloadFile, "A/B/g", true, "File is invalid"),
        step(Exec::downloadFile, "A/h", false) });
    // Of five steps the three file steps remain, in plan order. A/B/g is done and has an error,
    // and the error wins over "Completed"; markup in a path stays literal text.
    EXPECT_EQ(rows(), QStringList({ "A/<b>x</b> | Completed", "A/B/g | File is invalid", "A/h | -" }));

    controller->showWindow({ step(Exec::downloadFile, "Z/z", true) });
    // The new plan replaces the former one: three rows become one, nothing is appended.
    EXPECT_EQ(rows(), QStringList({ "Z/z | Completed" }));
}

} // namespace
} // namespace tessra::classic_download_windows
