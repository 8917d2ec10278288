#include "BrowserFixture.h"

#include "tessra/classic_browser/ChooseItemViewController.h"

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/appkit/testing/ScriptedAlertPresenter.h>
#include <tessra/classic_download/DownloadJob.h>
#include <tessra/classic_download/FileDownloadJob.h>
#include <tessra/classic_download/FolderDownloadJob.h>
#include <tessra/classic_upload/FileUploadJob.h>
#include <tessra/classic_upload/FolderUploadJob.h>
#include <tessra/classic_upload/UploadJobQueue.h>
#include <tessra/foundation/Clock.h>
#include <tessra/foundation/UserDefaults.h>

#include <tessra/appkit/WindowController.h>
#include <tessra/classic_download/DownloadQueue.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace tessra::classic_browser {
namespace {

using namespace testing;
using appkit::testing::ScriptedAlertPresenter;

// Keeps the jobs instead of starting them, so a test can inspect their type, ID and name without a
// transfer running.
class RecordingLists final : public ChooseItemTransferLists {
public:
    void registerDownload(const std::shared_ptr<classic_download::DownloadJob>& job) override { downloads.push_back(job); }
    void showUploadList(const std::shared_ptr<classic_upload::UploadJob>& job) override { uploads.push_back(job); }
    std::vector<std::shared_ptr<classic_download::DownloadJob>> downloads;
    std::vector<std::shared_ptr<classic_upload::UploadJob>> uploads;
};

class ScriptedPanel final : public DownloadFolderPanel {
public:
    explicit ScriptedPanel(std::optional<QString> answer)
        : m_answer(std::move(answer))
    {
    }
    void chooseFolder(QWidget* window, std::function<void(std::optional<QString>)> completion) override
    {
        EXPECT_NE(window, nullptr);
        // Answers before chooseFolder returns, so a test can check the result on the next line. A
        // nullopt answer means no folder was chosen.
        completion(m_answer);
    }

private:
    std::optional<QString> m_answer;
};

class ChooseItemTest : public BrowserFixture {
protected:
    void SetUp() override
    {
        // Has to run first: the projects below are added for alice, who is created there.
        BrowserFixture::SetUp();
        auto& directory = service.directory();
        // The three projects differ only in permissions: one allows both directions, one only
        // downloads and one only uploads. Each mode should therefore hide exactly one of them.
        both = directory.addProject(alice, { .name = s("P-Both"), .nameWithoutPrefix = s("Both"),
            .permissions = QJsonObject { { "can_download", true }, { "can_upload", true } } }).itemId;
        directory.addProject(alice, { .name = s("P-Read"), .nameWithoutPrefix = s("Read"),
            .permissions = QJsonObject { { "can_download", true } } });
        directory.addProject(alice, { .name = s("P-Drop"), .nameWithoutPrefix = s("Drop"),
            .permissions = QJsonObject { { "can_upload", true } } });
        docs = directory.addChild(both, s("Docs"), true);
        report = directory.addChild(both, s("report.pdf"), false, "pdf");
        // Holds a single file and no folder, so in upload mode its listing has nothing to show.
        onlyFiles = directory.addChild(both, s("Files"), true);
        directory.addChild(onlyFiles, s("a.txt"), false, "a");
        // Puts the scripted presenter in place of the real one, so alerts are recorded and no
        // dialog waits for a user.
        scope = std::make_unique<appkit::ScopedAlertPresenter>(alerts);
        clockScope = std::make_unique<foundation::ScopedDefaultClock>(clock);
    }
    void TearDown() override
    {
        // The window was given pointers to the client and the clock, so it goes while both still
        // exist.
        windowController.reset();
        BrowserFixture::TearDown();
    }

    // Builds the window on the first call and reuses it afterwards. The panel answer is captured
    // only at that first call; a different one passed later has no effect until windowController
    // is reset.
    ChooseItemViewController& open(TransferBehavior behavior, std::optional<QStringList> paths = std::nullopt,
        std::optional<QString> panelAnswer = std::nullopt)
    {
        if (!windowController) {
            ChooseItemEnvironment environment { .client = client.get(),
                .clock = &clock,
                .folderPanel = [panelAnswer] { return std::make_unique<ScriptedPanel>(panelAnswer); },
                .transferLists = [this] {
                    auto recording = std::make_unique<RecordingLists>();
                    // Ownership goes to the caller of the factory; lists only observes, and is
                    // null until the factory has run.
                    lists = recording.get();
                    return recording;
                } };
            windowController = std::make_unique<ChooseItemWindowController>(environment);
        }
        windowController->setBehavior(behavior);
        windowController->setUploadPaths(paths);
        // Loads the window, so that the content controller can be fetched and given the same
        // behavior and paths before it is shown.
        windowController->window();
        auto* content = windowController->chooseItemViewController();
        content->setBehavior(behavior);
        content->setUploadPaths(paths);
        windowController->showWindow();
        return *content;
    }

    QTreeView& tree() { return *windowController->chooseItemViewController()->outlineView(); }
    ChooseItemViewController& content() { return *windowController->chooseItemViewController(); }

    // Searches direct children only and returns an invalid index when the title is absent. An
    // invalid index as parent stands for the top level, so titles({}) lists the roots.
    QModelIndex row(const QModelIndex& parent, const QString& title)
    {
        for (int i = 0; i < tree().model()->rowCount(parent); ++i) {
            const QModelIndex index = tree().model()->index(i, 0, parent);
            if (index.data().toString() == title) {
                return index;
            }
        }
        return {};
    }
    QStringList titles(const QModelIndex& parent)
    {
        QStringList out;
        for (int i = 0; i < tree().model()->rowCount(parent); ++i) {
            out.append(tree().model()->index(i, 0, parent).data().toString());
        }
        return out;
    }
    // Counts how often a folder's listing was requested, which shows whether the tree loaded again
    // or used what it had.
    qsizetype listings(const QString& id) { return service.requestLog().matching("GET", s("/api/v1/folders/") + id + s("/ls")).size(); }

    // Expands the row, lets the delay pass and waits for the answer to apply.
    void expandAndLoad(const QModelIndex& index, const QString& id, const std::function<bool()>& applied)
    {
        // Taken before expanding, so that requests from earlier steps do not satisfy the wait
        // below.
        const qsizetype before = listings(id);
        tree().expand(index);
        // Moves the manual clock past the delay between expanding and asking, without any real
        // waiting.
        clock.advance(std::chrono::seconds(1));
        ASSERT_TRUE(processEventsUntil([&] { return listings(id) > before; }));
        // The request being logged does not mean that the tree has changed yet, so the caller's
        // own condition is awaited as well. A failed ASSERT here ends only this helper, not the
        // test.
        ASSERT_TRUE(processEventsUntil(applied));
    }
    // Found again at each call, so tests do not hold an index across a reload of the tree.
    QModelIndex projects() { return row({}, s("Projects")); }
    QModelIndex myFolder() { return row({}, s("My Folder")); }
    void select(const QModelIndex& index)
    {
        // Replaces the selection with the whole row, as picking one item would.
        tree().selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    ScriptedAlertPresenter alerts;
    foundation::ManualClock clock;
    std::unique_ptr<appkit::ScopedAlertPresenter> scope;
    std::unique_ptr<foundation::ScopedDefaultClock> clockScope;
    std::unique_ptr<ChooseItemWindowController> windowController;
    RecordingLists* lists = nullptr;
    QString both;
    QString docs;
    QString report;
    QString onlyFiles;
};

TEST_F(ChooseItemTest, OpensWithTwoCollapsedRootsAndLoadsAFolderASecondAfterExpanding)
{
    open(TransferBehavior::download);
    EXPECT_EQ(windowController->window()->windowTitle(), s("Select a target"));
    EXPECT_GE(windowController->window()->width(), 480) << "room for the tree the first time";
    EXPECT_GE(windowController->window()->height(), 520);
    EXPECT_EQ(titles({}), (QStringList { "My Folder", "Projects" }));
    EXPECT_TRUE(tree().model()->hasChildren(myFolder()));
    EXPECT_FALSE(tree().isExpanded(projects()));
    EXPECT_EQ(content().transferButton()->text(), s("Download"));
    EXPECT_FALSE(content().transferButton()->isEnabled());
    EXPECT_TRUE(content().defaultDownloadFolderPopUpButton()->isVisible());

    tree().expand(projects());
    EXPECT_EQ(titles(projects()), QStringList { "Loading..." });
    EXPECT_TRUE(tree().model()->index(0, 0, projects()).data(Qt::DecorationRole).isNull());
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_EQ(listings(s("02")), 0);
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(processEventsUntil([&] { return titles(projects()).size() == 2; })) << titles(projects()).join(u',').toStdString();
    // Download mode: only the project whose permissions deny downloads is gone.
    EXPECT_EQ(titles(projects()), (QStringList { "Both", "Read" }));
    EXPECT_TRUE(tree().isExpanded(projects()));

    // Files and folders in download mode; a loaded folder is not asked again.
    expandAndLoad(row(projects(), s("Both")), both, [&] { return titles(row(projects(), s("Both"))).size() == 3; });
    EXPECT_EQ(titles(row(projects(), s("Both"))), (QStringList { "Docs", "Files", "report.pdf" }));
    tree().collapse(projects());
    tree().expand(projects());
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(tessra::testing::processRequestsOf(*client));
    EXPECT_EQ(listings(s("02")), 1);

    // Shown again: collapsed, fetched anew.
    windowController->close();
    open(TransferBehavior::download);
    EXPECT_FALSE(tree().isExpanded(projects()));
    EXPECT_EQ(titles(projects()), QStringList { "Loading..." });
    expandAndLoad(projects(), s("02"), [&] { return titles(projects()).size() == 2; });
    EXPECT_EQ(listings(s("02")), 2);
}

// The project without upload permission is missing, and inside a project only folders remain,
// because a file cannot receive an upload.
TEST_F(ChooseItemTest, UploadModeShowsOnlyFoldersThatTakeUploads)
{
    open(TransferBehavior::upload, QStringList { s("/tmp/x") });
    EXPECT_EQ(content().transferButton()->text(), s("Upload"));
    EXPECT_FALSE(content().defaultDownloadFolderPopUpButton()->isVisible());
    expandAndLoad(projects(), s("02"), [&] { return titles(projects()).size() == 2; });
    EXPECT_EQ(titles(projects()), (QStringList { "Both", "Drop" }));
    expandAndLoad(row(projects(), s("Both")), both, [&] { return titles(row(projects(), s("Both"))).size() == 2; });
    // The same folder lists three entries in download mode; report.pdf is the one left out.
    EXPECT_EQ(titles(row(projects(), s("Both"))), (QStringList { "Docs", "Files" }));

    // A folder of files only: collapsed again, still expandable, asked again next time.
    const QModelIndex files = row(row(projects(), s("Both")), s("Files"));
    tree().expand(files);
    clock.advance(std::chrono::seconds(1));
    // Both conditions are needed: the request proves that the folder was asked, and the collapse
    // shows that the answer without folders has been applied.
    ASSERT_TRUE(processEventsUntil([&] { return listings(onlyFiles) == 1 && !tree().isExpanded(files); }));
    EXPECT_TRUE(tree().model()->hasChildren(files));
    tree().expand(files);
    clock.advance(std::chrono::seconds(1));
    // A second request shows that the empty result was not remembered as loaded.
    ASSERT_TRUE(processEventsUntil([&] { return listings(onlyFiles) == 2; }));
}

TEST_F(ChooseItemTest, EntriesWithoutPermissionsStayAndMalformedListingsFail)
{
    // Of the three entries only the first survives: it has no permissions and is kept, the second
    // is neither file nor folder, and the third denies uploads. The fault applies once, so later
    // listings are answered normally.
    service.faults().add("GET", s("/api/v1/folders/01/ls"),
        Fault::scriptedAnswer(200,
            R"({"total_count": 3, "entries": [{"id": "n1", "name": "Open", "type": "folder"},
                {"id": "n2", "name": "Odd", "type": "link"},
                {"id": "n3", "name": "Shut", "type": "folder", "my_permissions": {"can_upload": false}}]})")
            .times(1));
    open(TransferBehavior::upload, QStringList { s("/tmp/x") });
    expandAndLoad(myFolder(), s("01"), [&] { return titles(myFolder()).size() == 1 && titles(myFolder()).first() == s("Open"); });

    // Not an array of objects: collapsed, the alert, the placeholder kept.
    windowController->close();
    open(TransferBehavior::upload, QStringList { s("/tmp/x") });
    // The first entry is valid but the second is the number 7, and that alone fails the whole
    // listing instead of being skipped.
    service.faults().add("GET", s("/api/v1/folders/01/ls"),
        Fault::scriptedAnswer(200, R"({"total_count": 2, "entries": [{"id": "n1", "name": "Open", "type": "folder"}, 7]})").times(1));
    expandAndLoad(myFolder(), s("01"), [&] { return alerts.shownAlerts().size() == 1; });
    EXPECT_FALSE(tree().isExpanded(myFolder()));
    EXPECT_EQ(titles(myFolder()), QStringList { "Loading..." });

    // A failed request: the service's text and the retry advice, critical.
    service.faults().add("GET", s("/api/v1/folders/01/ls"), Fault::errorAnswer(500, s("server_error"), s("Busy")).times(1));
    // The wait is for the second alert, since the one from the malformed listing is still
    // recorded.
    expandAndLoad(myFolder(), s("01"), [&] { return alerts.shownAlerts().size() == 2; });
    const auto& alert = alerts.shownAlerts().back();
    EXPECT_EQ(alert.alert.messageText, s("Busy"));
    EXPECT_EQ(alert.alert.informativeText, s("Please try again after a while."));
    EXPECT_EQ(alert.alert.style, appkit::AlertStyle::Critical);
    EXPECT_EQ(alert.presentation, ScriptedAlertPresenter::Presentation::Modal);
    EXPECT_FALSE(tree().isExpanded(myFolder()));
    // The condition is true at once, so this only checks that a folder which failed is asked again
    // when expanded.
    expandAndLoad(myFolder(), s("01"), [] { return true; });
}

TEST_F(ChooseItemTest, TheTransferButtonFollowsTheSelection)
{
    struct Case {
        TransferBehavior behavior;
        const char* path; // root, then child titles
        bool enabled;
    };
    // The root folder can take an upload but cannot be downloaded, the projects root allows
    // neither, and the loading row is no real item. A project that permits both is enabled in
    // either mode.
    const Case cases[] = {
        { TransferBehavior::download, "My Folder", false },
        { TransferBehavior::upload, "My Folder", true },
        { TransferBehavior::download, "Projects", false },
        { TransferBehavior::upload, "Projects", false },
        { TransferBehavior::download, "Projects/Loading...", false },
        { TransferBehavior::download, "Projects/Both", true },
        { TransferBehavior::upload, "Projects/Both", true },
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.path);
        // Forces open() to build a new window, so a selection or loaded folder from the previous
        // case cannot influence this one.
        windowController.reset();
        open(one.behavior, QStringList { s("/tmp/x") });
        const QStringList parts = s(one.path).split(u'/');
        QModelIndex index = row({}, parts.first());
        // The loading row exists only until the answer arrives, so that case must not load the
        // folder. It is expanded below without moving the clock, which keeps the placeholder in
        // place.
        if (parts.size() > 1 && parts.at(1) != s("Loading...")) {
            expandAndLoad(index, s("02"), [&] { return row(index, parts.at(1)).isValid(); });
        }
        if (parts.size() > 1) {
            tree().expand(index);
            index = row(index, parts.at(1));
        }
        ASSERT_TRUE(index.isValid());
        select(index);
        EXPECT_EQ(content().transferButton()->isEnabled(), one.enabled);
    }
    // The end of the loading state enables it whatever is selected.
    select(projects());
    // The projects root is selected in upload mode, which the table above shows as disabled, so
    // the enabled button must come from the end of loading.
    content().startLoading();
    content().stopLoading();
    // Awaited, not checked directly, so the change may also arrive through the event loop after
    // stopLoading returns.
    ASSERT_TRUE(processEventsUntil([&] { return content().transferButton()->isEnabled(); }));
    EXPECT_TRUE(tree().isEnabled());

    // The pop-up's folder item cannot be picked from its list.
    auto* popUp = content().defaultDownloadFolderPopUpButton();
    // Called by hand, so the item states are those of an opening menu without a real one popping
    // up.
    popUp->menuWillOpen(*popUp);
    EXPECT_FALSE(popUp->isItemEnabled(popUp->indexOfTag(0)));
}

// Sends real mouse events to the tree, where the other tests set the current index directly, and
// checks that both ways reach the button.
TEST_F(ChooseItemTest, AMouseClickEnablesTheTransferAsTheKeysDo)
{
    open(TransferBehavior::download);
    expandAndLoad(projects(), s("02"), [&] { return titles(projects()).size() == 2; });
    const QModelIndex folder = row(projects(), s("Both"));
    ASSERT_TRUE(folder.isValid());
    // visualRect is in viewport coordinates, so the click must go to the viewport and not to the
    // tree itself.
    QTest::mouseClick(tree().viewport(), Qt::LeftButton, {}, tree().visualRect(folder).center());
    EXPECT_TRUE(content().transferButton()->isEnabled()) << "a click on a folder";
    QTest::mouseClick(tree().viewport(), Qt::LeftButton, {}, tree().visualRect(projects()).center());
    EXPECT_FALSE(content().transferButton()->isEnabled()) << "a click on the projects root";

    // The chosen folder stays chosen while its contents arrive.
    QTest::mouseClick(tree().viewport(), Qt::LeftButton, {}, tree().visualRect(row(projects(), s("Both"))).center());
    expandAndLoad(row(projects(), s("Both")), both, [&] { return titles(row(projects(), s("Both"))).size() == 3; });
    // Loading swaps the placeholder for three children under the selected row; the selection must
    // neither move to a child nor be lost.
    EXPECT_EQ(tree().selectionModel()->selectedRows(), QModelIndexList { row(projects(), s("Both")) });
    EXPECT_TRUE(content().transferButton()->isEnabled());
}

// Points the desktop's download directory at a path that does not exist yet, then checks that it
// is created both when the window loads and again when a transfer starts.
TEST_F(ChooseItemTest, AMissingDownloadFolderIsMadeForTheDownload)
{
    QTemporaryDir config;
    QTemporaryDir place;
    const QString downloads = place.filePath(s("Downloads here"));
    QFile dirs(config.filePath(s("user-dirs.dirs")));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    // Only the setting is written; the folder it names is left missing on purpose.
    dirs.write("XDG_DOWNLOAD_DIR=\"" + QFile::encodeName(downloads) + "\"\n");
    dirs.close();
    // Kept so that the process-wide variable can be put back after the transfer.
    const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    open(TransferBehavior::download);
    EXPECT_TRUE(QFileInfo(downloads).isDir()) << "made when the window loads";
    EXPECT_EQ(foundation::UserDefaults::standard().string(ChooseItemViewController::defaultDownloadFolderPathKey),
        downloads);

    // Removed while the window is open: made again for the download.
    ASSERT_TRUE(QDir(downloads).removeRecursively());
    expandAndLoad(projects(), s("02"), [&] { return titles(projects()).size() == 2; });
    select(row(projects(), s("Both")));
    content().transfer();
    // Put back before the final checks, so that a failure in them does not leave the changed value
    // to later tests.
    qputenv("XDG_CONFIG_HOME", previous);
    EXPECT_TRUE(QFileInfo(downloads).isDir());
    // The recreated folder is not enough on its own: the job must also have been handed to the
    // list.
    ASSERT_EQ(lists->downloads.size(), 1U);
}

// Starts a file and a folder download with a change of target in between. Unlike an upload, a
// download leaves the window open for the next choice.
TEST_F(ChooseItemTest, DownloadsGoToTheListAndTheWindowStays)
{
    QTemporaryDir chosen;
    open(TransferBehavior::download, std::nullopt, chosen.path());
    const QString downloads = *foundation::UserDefaults::standard().string(ChooseItemViewController::defaultDownloadFolderPathKey);
    EXPECT_FALSE(downloads.isEmpty());
    // Must add nothing. The count of two at the end covers this, since a job made here would make
    // it three.
    content().transfer(); // nothing selected
    expandAndLoad(projects(), s("02"), [&] { return titles(projects()).size() == 2; });
    expandAndLoad(row(projects(), s("Both")), both, [&] { return titles(row(projects(), s("Both"))).size() == 3; });
    select(row(row(projects(), s("Both")), s("report.pdf")));
    content().transfer();
    select(row(row(projects(), s("Both")), s("Docs")));
    // Another download folder chosen in the panel.
    content().chooseDownloadFolder();
    // The panel's answer is stored as the new default folder, and the pop-up goes back to its
    // first item, which stands for that folder.
    EXPECT_EQ(foundation::UserDefaults::standard().string(ChooseItemViewController::defaultDownloadFolderPathKey), chosen.path());
    EXPECT_EQ(content().defaultDownloadFolderPopUpButton()->currentIndex(), 0);
    content().transfer();
    ASSERT_EQ(lists->downloads.size(), 2U);
    // The job's type has to follow the chosen item: report.pdf gives a file job, and Docs below
    // gives a folder job.
    EXPECT_NE(dynamic_cast<classic_download::FileDownloadJob*>(lists->downloads.at(0).get()), nullptr);
    EXPECT_EQ(lists->downloads.at(0)->ID(), report);
    EXPECT_EQ(lists->downloads.at(0)->name(), s("report.pdf"));
    EXPECT_NE(dynamic_cast<classic_download::FolderDownloadJob*>(lists->downloads.at(1).get()), nullptr);
    EXPECT_EQ(lists->downloads.at(1)->ID(), docs);
    EXPECT_TRUE(windowController->isWindowVisible());
}

// Tries a missing path first, then a list in which only the first path exists, and compares what
// happens to the window.
TEST_F(ChooseItemTest, AFileUploadIsQueuedAndTheWindowCloses)
{
    QTemporaryDir local;
    const QString first = local.filePath(s("one.txt"));
    QFile file(first);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("one");
    file.close();
    const QString gone = local.filePath(s("gone.txt"));

    // A path that is gone: the file system's text, nothing queued, still open.
    open(TransferBehavior::upload, QStringList { gone });
    // My Folder can be selected without expanding it, so no listing has to be loaded.
    select(myFolder());
    content().transfer();
    ASSERT_TRUE(processEventsUntil([&] { return alerts.shownAlerts().size() == 1; }));
    EXPECT_EQ(alerts.shownAlerts().front().alert.informativeText, s("Please try again after a while."));
    EXPECT_TRUE(lists->uploads.empty());
    EXPECT_TRUE(windowController->isWindowVisible());

    windowController->close();
    // Closing forgets the paths, so the next open() has to supply them again.
    EXPECT_FALSE(content().uploadPaths());
    open(TransferBehavior::upload, QStringList { first, gone });
    select(myFolder());
    content().transfer();
    // Two paths were passed, and the second does not exist; exactly one job comes out.
    ASSERT_EQ(lists->uploads.size(), 1U);
    auto* job = dynamic_cast<classic_upload::FileUploadJob*>(lists->uploads.front().get());
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->parentID(), s("01"));
    EXPECT_FALSE(windowController->isWindowVisible());
    EXPECT_FALSE(windowController->uploadPaths());
}

// Covers the name conflict on the way to a folder upload: the service refuses the name, a sheet
// offers a free one, and the upload starts only once the remote folder has been made.
TEST_F(ChooseItemTest, AFolderUploadCreatesTheRemoteFolderFirst)
{
    QTemporaryDir local;
    const QString folder = local.filePath(s("Trip"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // "0" is My Folder, where the name is taken.
    service.directory().addChild(service.directory().myFolder(alice).itemId, s("Trip"), true);
    open(TransferBehavior::upload, QStringList { folder });
    select(myFolder());
    content().transfer();
    // Taken: the sheet with the service's free name; loading ended first.
    ASSERT_TRUE(processEventsUntil([&] { return content().isSuggestionSheetShown(); }))
        << lists->uploads.size() << " " << alerts.shownAlerts().size() << " "
        << (alerts.shownAlerts().empty() ? std::string() : alerts.shownAlerts().back().alert.messageText.toStdString());
    // The creation request addresses the root folder as 0, while the sheet below reports its
    // parent as 01.
    const auto created = service.requestLog().matching("POST", s("/api/v1/folders/0/folders"));
    ASSERT_EQ(created.size(), 1);
    EXPECT_EQ(created.first().jsonBody().value(s("name")).toString(), s("Trip"));
    // No job may exist yet, because there is no remote folder for it to upload into.
    EXPECT_TRUE(lists->uploads.empty());
    EXPECT_TRUE(content().transferButton()->isEnabled());
    auto& sheet = content().suggestFolderNameViewController();
    // The proposal comes from the service: Trip is taken, so the free name is Trip (2).
    EXPECT_EQ(sheet.nameField()->text(), s("Trip (2)"));
    EXPECT_EQ(sheet.parentID(), s("01"));

    // Cancel: nothing made, the window stays.
    sheet.cancel();
    EXPECT_FALSE(content().isSuggestionSheetShown());
    EXPECT_TRUE(windowController->isWindowVisible());

    // Again, then Create with the suggestion: the folder job uploads into it.
    content().transfer();
    ASSERT_TRUE(processEventsUntil([&] { return content().isSuggestionSheetShown(); }));
    // Accepts the suggested name unchanged, which sends another creation request.
    sheet.create();
    ASSERT_TRUE(processEventsUntil([&] { return lists->uploads.size() == 1; }));
    auto* job = dynamic_cast<classic_upload::FolderUploadJob*>(lists->uploads.front().get());
    ASSERT_NE(job, nullptr);
    // The refused attempts are in the log too, so last() picks the request sent by the sheet.
    EXPECT_EQ(service.requestLog().matching("POST", s("/api/v1/folders/0/folders")).last().jsonBody().value(s("name")).toString(),
        s("Trip (2)"));
    EXPECT_EQ(job->name(), s("Trip (2)"));
    // The window is given time to close, as this may happen only after the job has been handed
    // over.
    ASSERT_TRUE(processEventsUntil([&] { return !windowController->isWindowVisible(); }));
}

// Runs three failures through the same open window. Each must be logged, shown as an alert without
// the suggestion sheet, and leave the button ready for another try.
TEST_F(ChooseItemTest, OtherCreationFailuresAreLoggedAndShown)
{
    QTemporaryDir local;
    const QString folder = local.filePath(s("Trip"));
    ASSERT_TRUE(QDir().mkpath(folder));
    open(TransferBehavior::upload, QStringList { folder });
    select(myFolder());
    struct Case {
        Fault fault;
        const char* logged;
    };
    // The first case shows that a name conflict does not always open the sheet: this plain error
    // answer leads to an alert. The last has a number as its code, and only its message is looked
    // for in the log.
    const Case cases[] = {
        { Fault::errorAnswer(409, s("item_exists_error"), s("Taken")), "Taken (item_exists_error)" },
        { Fault::errorAnswer(422, s("invalid_parameters"), s("Bad name")), "Bad name (invalid_parameters)" },
        { Fault::scriptedAnswer(500, R"({"message": "Broken", "code": 5})"), "Broken" },
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.logged);
        LogCapture log;
        // Alerts pile up over the loop, so each round waits for one more than there were before.
        const std::size_t shown = alerts.shownAlerts().size();
        // The table is const, so a copy of the fault is limited to one use; the next round then
        // meets only its own.
        service.faults().add("POST", s("/api/v1/folders/0/folders"), Fault(one.fault).times(1));
        content().transfer();
        ASSERT_TRUE(processEventsUntil([&] { return alerts.shownAlerts().size() == shown + 1; }));
        EXPECT_TRUE(log.texts(logging::Level::Error).contains(s(one.logged))) << log.texts(logging::Level::Error).join(u'\n').toStdString();
        EXPECT_FALSE(content().isSuggestionSheetShown());
        // The next round calls transfer() on the same window, so loading has to be over first.
        ASSERT_TRUE(processEventsUntil([&] { return content().transferButton()->isEnabled(); }));
    }
    EXPECT_TRUE(lists->uploads.empty());
    EXPECT_TRUE(windowController->isWindowVisible());
}

// Uses the real lists with a real download from the fake service, and then offers the same item a
// second time.
TEST_F(ChooseItemTest, TheDefaultListsRunDownloadsInTheDownloadListWindow)
{
    QTemporaryDir destination;
    const QString id = service.addDownloadableFile(acme, s("/Plans/notes.txt"), { .bytes = "the notes" });
    // This local variable hides the fixture's recording lists, which are not used here.
    auto lists = makeQueueTransferLists();
    auto job = classic_download::FileDownloadJob::create(
        id, s("notes.txt"), destination.path(), classic_download::DownloadEnvironment { .client = client.get() });
    lists->registerDownload(job);
    auto shownList = [] {
        for (QWidget* window : appkit::applicationWindows()) {
            // The list window is recognized by the end of its controller's class name, so this
            // test needs no access to that class.
            if (window->isVisible() && appkit::WindowController::controllerOf(window) != nullptr
                && QString::fromLatin1(appkit::WindowController::controllerOf(window)->metaObject()->className())
                       .endsWith(QStringLiteral("DownloadListWindowController"))) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(shownList());
    // The list window appears at once, but the file arrives only after events have been processed.
    ASSERT_TRUE(processEventsUntil([&] { return QFile::exists(destination.filePath(s("notes.txt"))); }));
    QFile file(destination.filePath(s("notes.txt")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("the notes"));

    // The same item again: the list's own refusal.
    lists->registerDownload(classic_download::FileDownloadJob::create(
        id, s("notes.txt"), destination.path(), classic_download::DownloadEnvironment { .client = client.get() }));
    // The refusal comes during registerDownload itself, so no event processing is needed before
    // this check.
    ASSERT_FALSE(alerts.shownAlerts().empty());
    EXPECT_EQ(alerts.shownAlerts().back().alert.messageText, s("Already downloaded"));
    ASSERT_TRUE(processEventsUntil([&] { return job->state().get() == 5; }));
    // The queue is shared by the whole process, so this job must not remain for later tests.
    classic_download::DownloadQueue::shared().clear();
}

// Checks that showing an upload opens the list window and adds one job to the shared queue; the
// upload itself is not meant to succeed.
TEST_F(ChooseItemTest, TheDefaultListsShowUploadsInTheirUploadList)
{
    QTemporaryDir source;
    QFile local(source.filePath(s("report.txt")));
    ASSERT_TRUE(local.open(QIODevice::WriteOnly));
    local.write("the report");
    local.close();
    auto file = classic_upload::File::create(local.fileName());
    ASSERT_TRUE(file.ok());
    // A client without settings: the job fails at its first request, so the
    // test does not wait on an upload.
    zvwsdk::ZVWRestClient offline(std::make_shared<security::MemoryKeychain>());
    classic_upload::FileUploadEnvironment environment;
    environment.client = &offline;
    // No pause after the failure, so the job can finish quickly.
    environment.failurePause = std::chrono::milliseconds(0);
    auto job = classic_upload::FileUploadJob::create(file.value(), s("0"), environment);
    ASSERT_TRUE(job.ok());
    auto& queue = classic_upload::UploadJobQueue::shared();
    // Other tests may have left jobs in the shared queue, so the check below compares with this
    // count and not with zero.
    const qsizetype queued = queue.count();

    auto lists = makeQueueTransferLists();
    lists->showUploadList(job.value());
    QString shownTitle;
    for (QWidget* window : appkit::applicationWindows()) {
        const auto* controller = appkit::WindowController::controllerOf(window);
        if (window->isVisible() && controller != nullptr
            && QString::fromLatin1(controller->metaObject()->className()).endsWith(s("TransferListWindowController"))) {
            // Remembers the title of a visible list window; it stays empty, and the check fails,
            // if there is none.
            shownTitle = window->windowTitle();
        }
    }
    EXPECT_EQ(shownTitle, s("Upload List"));
    EXPECT_EQ(queue.count(), queued + 1);

    // The job was given a pointer to the local offline client, so it has to finish before that
    // client goes out of scope.
    ASSERT_TRUE(processEventsUntil([&] { return job.value()->isFinished(); }, std::chrono::seconds(60)));
    queue.removeAll();
    // Runs after the queue is emptied and before the locals are destroyed, so that no callback of
    // this job is left for a later test.
    classic_upload::FileUploadJob::drainCallbacks();
}

} // namespace
} // namespace tessra::classic_browser
