/*
 * These tests run the recent events panel against a scripted service and follow an event from the
 * service's answer to a table row, and from a selected row through a fetch of its item to the
 * opener. The opener is a lambda that records identifiers and returns whatever result the test has
 * set. Answers arrive asynchronously, so the tests wait for a visible state before checking
 * anything. Faults must be registered before the request they are meant for: before open() for the
 * event list, before selectionDidChange() for an item.
 */
#include "BrowserFixture.h"

#include "tessra/classic_browser/RecentEventCellView.h"
#include "tessra/classic_browser/RecentEventsViewController.h"
#include "tessra/classic_browser/ThumbnailOperations.h"

#include <tessra/classic_records/QRVUsersManager.h>
#include <tessra/classic_records/VolumesRoot.h>

#include <QJsonArray>
#include <QTemporaryDir>

namespace tessra::classic_browser {
namespace {

using namespace testing;
using classic_records::QRVItem;

// Accepts thumbnail work and drops it, so rows can be built without any thumbnail being downloaded
// through it.
class RecordingThumbnails final : public QRVDownloadThumbnailOperationManager {
public:
    void addOperation(const std::shared_ptr<QRVDownloadThumbnailOperation>&) override { }
    void cancelOperationWithItemID(const QString&) override { }
};

QJsonObject itemJson(const QString& id, const QString& path, const QString& type)
{
    return QJsonObject { { "id", id }, { "path", path }, { "project_name", "" }, { "type", type } };
}

class RecentEventsTest : public BrowserFixture {
protected:
    void SetUp() override
    {
        // Must come first: the service directory used below belongs to the base fixture.
        BrowserFixture::SetUp();
        auto& directory = service.directory();
        folder = directory.addFolder(acme, s("/alice-home/Docs"));
        original = directory.addFile(acme, s("/alice-home/Docs/a.txt"));
        renamed = directory.addFile(acme, s("/alice-home/Docs/b.txt"));
        classic_records::QRVUser me;
        me.cloudHome = s("alice-home");
        // The manager is shared by the whole process, so TearDown() has to clear this user again
        // or it would carry over into later tests.
        classic_records::QRVUsersManager::sharedManager().setMe(me);
        volumes = std::make_unique<classic_records::ScopedVolumesRoot>(root.path());
    }
    void TearDown() override
    {
        // The panel holds a plain pointer to the client, so it goes before the base fixture is
        // torn down.
        panel.reset();
        classic_records::QRVUsersManager::sharedManager().setMe(std::nullopt);
        BrowserFixture::TearDown();
    }
    // Events get the same time unless a test passes another, so the time does not tell their rows
    // apart. Use rowOf() to find a row.
    void addEvent(const char* action, QJsonObject target, const char* when = "2024-05-01T09:30:00.000Z")
    {
        service.directory().addEvent(acme,
            QJsonObject { { "action", action }, { "action_id", "a" }, { "performed_at", when },
                { "account", QJsonObject { { "user", QJsonObject { { "name", "Alice" } } } } }, { "target", target } });
    }
    // Replaces any earlier panel and starts a new load of the events. References and pointers into
    // the old panel are invalid afterwards.
    RecentEventsViewController& open()
    {
        panel = std::make_unique<RecentEventsViewController>(RecentEventsEnvironment { .client = client.get(),
            .opener = [this](const QRVItem& item) -> classic_volumes::LocalItemOpenResult {
                opened.append(item.identifier.value_or(QString()));
                return openResult;
            },
            .thumbnails = &thumbnails,
            .cache = &cache });
        // The label and table checks use isVisible(), which is false for children of a window that
        // was never shown.
        panel->view()->show();
        return *panel;
    }
    // Texts for empty pages and errors appear in the loading view's label, so a shown loading view
    // alone does not mean that loading goes on. The text has to match too.
    bool settled(const char* shownLabel)
    {
        return panel->isLoadingViewShown() && panel->loadingView()->label()->isVisible()
            && panel->loadingView()->label()->text() == s(shownLabel);
    }
    // Needs a loaded page, since it dereferences the response and its entries unchecked. The index
    // of the first entry with that action is also its table row; -1 means there is none.
    int rowOf(const char* action)
    {
        const auto& entries = *panel->response()->entries;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (classic_records::QRVEvent::actionName(entries[i].action) == s(action)) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    // Declared before volumes, so the temporary directory outlasts the scope that points at it.
    QTemporaryDir root;
    std::unique_ptr<classic_records::ScopedVolumesRoot> volumes;
    RecordingThumbnails thumbnails;
    ThumbnailImageCache cache;
    std::unique_ptr<RecentEventsViewController> panel;
    classic_volumes::LocalItemOpenResult openResult;
    QStringList opened;
    QString folder;
    QString original;
    QString renamed;
};

TEST_F(RecentEventsTest, AnEmptyPageAndAFailureShowTheirTextOverTheTable)
{
    open();
    ASSERT_TRUE(processEventsUntil([&] { return settled("No Activity Log"); }));
    EXPECT_EQ(panel->tableView()->numberOfRows(), 0);

    LogCapture log;
    // times(1) limits the fault to the next request for events; later panels get the directory's
    // own answer again.
    service.faults().add("GET", s("/api/v1/events"), Fault::errorAnswer(500, s("server_error"), s("Busy")).times(1));
    open();
    ASSERT_TRUE(processEventsUntil([&] { return settled("Busy"); }));
    EXPECT_FALSE(panel->tableView()->isVisible());
    EXPECT_TRUE(std::holds_alternative<RecentEventsViewController::Failed>(panel->state()));
    EXPECT_TRUE(log.texts(logging::Level::Error).contains(s("GET /events | Busy")));

    // A page without its list of events: nothing to show.
    service.faults().add("GET", s("/api/v1/events"), Fault::scriptedAnswer(200, R"({"total_count": 3, "entries": 7})").times(1));
    open();
    ASSERT_TRUE(processEventsUntil([&] { return settled("No Activity Log"); }));
    // The answer was a 200 with a count of 3, yet entries is a number. Such a page must leave no
    // response behind, so rowOf() may not be used after it.
    EXPECT_FALSE(panel->response());
}

TEST_F(RecentEventsTest, RowsArePickedByTheirRules)
{
    addEvent("trash", QJsonObject { { "item", itemJson(original, "/alice-home/Docs/a.txt", "file") } });
    addEvent("rename", QJsonObject { { "item", itemJson(original, "/alice-home/Docs/a.txt", "file") },
                           { "to_item", itemJson(renamed, "/alice-home/Docs/b.txt", "file") } });
    addEvent("create", QJsonObject { { "item", itemJson(folder, "/alice-home/Docs", "folder") } });
    open();
    ASSERT_TRUE(processEventsUntil([&] { return panel->tableView()->numberOfRows() == 3 && !panel->isLoadingViewShown(); }));
    EXPECT_EQ(panel->tableView()->rowHeight(), 80);
    EXPECT_TRUE(panel->tableView()->isVisible());
    ASSERT_NE(dynamic_cast<RecentEventCellView*>(panel->tableView()->viewAtRow(0)), nullptr);

    const int trash = rowOf("trash");
    const int rename = rowOf("rename");
    const int create = rowOf("create");
    // Guards the calls below against the -1 that rowOf() gives for a missing action.
    ASSERT_GE(std::min({ trash, rename, create }), 0);
    EXPECT_FALSE(panel->shouldSelectRow(trash));
    // Three rows are numbered 0 to 2, so 3 is the first index past the end and must be refused
    // rather than read.
    EXPECT_FALSE(panel->shouldSelectRow(3));

    // Clearing the selection only logs.
    {
        LogCapture log;
        panel->selectionDidChange(-1);
        EXPECT_TRUE(log.texts(logging::Level::Warning).contains(s("[RecentEventsVC] tableViewSelectionDidChange: event is nil at -1")));
    }

    // A rename opens the item under its new name; the folder flag from `item`.
    ASSERT_TRUE(panel->shouldSelectRow(rename));
    panel->selectionDidChange(rename);
    ASSERT_TRUE(processEventsUntil([&] { return opened.size() == 1; }));
    // The event names the original in item and the renamed file in to_item. Both the request and
    // the opener must use the latter.
    EXPECT_EQ(opened.first(), renamed);
    const auto fetched = service.requestLog().matching("GET", s("/api/v1/files/") + renamed);
    ASSERT_EQ(fetched.size(), 1);
    EXPECT_EQ(fetched.first().query.queryItemValue(s("fields"), QUrl::FullyDecoded), s("path_collection,volumes"));

    // The folder's event: "/folders/…"; the opener's own text shown.
    openResult = classic_volumes::LocalItemOpenerError { classic_volumes::LocalItemOpenerError::Kind::needsToMountVolume,
        s("My Folder") };
    // Replaces the directory's answer for this one request with a folder whose path runs from the
    // root through alice-home to Docs.
    service.faults().add("GET", s("/api/v1/folders/") + folder,
        Fault::scriptedAnswer(200, QStringLiteral(R"({"id": "%1", "name": "Docs", "type": "folder", "path_collection":
            {"entries": [{"name": "/", "type": "folder"}, {"name": "alice-home", "type": "folder"},
            {"name": "Docs", "type": "folder"}]}})").arg(folder).toUtf8()).times(1));
    panel->selectionDidChange(create);
    // The name in quotes comes from the opener's error, which was given "My Folder" above.
    ASSERT_TRUE(processEventsUntil([&] { return settled("Retry after mounting \"My Folder\" volume."); }));
    EXPECT_EQ(service.requestLog().matching("GET", s("/api/v1/folders/") + folder).size(), 1);

    // Any other failure of the opener: the general text.
    open();
    ASSERT_TRUE(processEventsUntil([&] { return panel->tableView()->numberOfRows() == 3 && !panel->isLoadingViewShown(); }));
    openResult = classic_volumes::MountError::failedToLaunchStone;
    // The row is looked up again because open() made a new panel with its own response.
    panel->selectionDidChange(rowOf("rename"));
    ASSERT_TRUE(processEventsUntil([&] { return settled("Unknown error occurred."); }));
}

TEST_F(RecentEventsTest, AFailedItemFetchLogsTwoLinesAndShowsTheError)
{
    addEvent("create", QJsonObject { { "item", itemJson(original, "/alice-home/Docs/a.txt", "file") } });
    open();
    ASSERT_TRUE(processEventsUntil([&] { return panel->tableView()->numberOfRows() == 1 && !panel->isLoadingViewShown(); }));
    // Starts after the events have loaded, so the count of two below covers the item fetch alone.
    LogCapture log;
    service.faults().add("GET", s("/api/v1/files/") + original, Fault::errorAnswer(404, s("not_found"), s("Gone")).times(1));
    panel->selectionDidChange(0);
    ASSERT_TRUE(processEventsUntil([&] { return settled("Gone"); }));
    const QStringList errors = log.texts(logging::Level::Error);
    ASSERT_EQ(errors.size(), 2) << errors.join(u'\n').toStdString();
    EXPECT_TRUE(errors.at(0).startsWith(s("GET item info | ")));
    // The second line says /events although the request that failed was for the item: errors shown
    // by the panel are logged under that one prefix.
    EXPECT_EQ(errors.at(1), s("GET /events | Gone"));
    EXPECT_TRUE(opened.isEmpty());

    // An answer without an identifier opens nothing and the table comes back.
    service.faults().add("GET", s("/api/v1/files/") + original, Fault::scriptedAnswer(200, R"({"name": "x"})").times(1));
    open();
    ASSERT_TRUE(processEventsUntil([&] { return panel->tableView()->numberOfRows() == 1 && !panel->isLoadingViewShown(); }));
    panel->selectionDidChange(0);
    ASSERT_TRUE(processEventsUntil([&] {
        return std::holds_alternative<RecentEventsViewController::Completed>(panel->state()) && !panel->isLoadingViewShown();
    }));
    // Finishes the client's remaining requests first, so that a late opening would still be
    // recorded before the list is checked.
    ASSERT_TRUE(tessra::testing::processRequestsOf(*client));
    EXPECT_TRUE(opened.isEmpty());
}

// The table must be sized by the entries received. With a count of 5000 and two entries there are
// two rows, and row 4000, though below the count, must be refused instead of indexing past the
// list.
TEST_F(RecentEventsTest, RowsAreTheEventsReceivedNotTheCount)
{
    service.faults().add("GET", s("/api/v1/events"),
        Fault::scriptedAnswer(200, R"({"total_count": 5000, "entries": [{"action": "create", "target": {}},
            {"action": "create", "target": {}}]})").times(1));
    open();
    ASSERT_TRUE(processEventsUntil([&] { return panel->tableView()->numberOfRows() == 2 && !panel->isLoadingViewShown(); }));
    EXPECT_FALSE(panel->shouldSelectRow(4000));

    service.faults().add("GET", s("/api/v1/events"), Fault::scriptedAnswer(200, R"({"entries": []})").times(1));
    open();
    ASSERT_TRUE(processEventsUntil([&] {
        // This page has an empty list and no total_count. It ends as Completed with a visible
        // table of zero rows, unlike the empty directory in the first test, which shows "No
        // Activity Log". Waiting for the row count alone would not do, as it could be 0 before the
        // answer.
        return std::holds_alternative<RecentEventsViewController::Completed>(panel->state()) && !panel->isLoadingViewShown();
    }));
    EXPECT_EQ(panel->tableView()->numberOfRows(), 0);
    EXPECT_TRUE(panel->tableView()->isVisible());
}

} // namespace
} // namespace tessra::classic_browser
