#include "BrowserFixture.h"

#include "tessra/classic_browser/SearchWindowController.h"
#include "tessra/classic_browser/ThumbnailOperations.h"

#include <tessra/appkit/testing/ScriptedAlertPresenter.h>
#include <tessra/classic_records/VolumesRoot.h>

#include <QItemSelectionModel>
#include <QRegularExpression>
#include <QTest>

#include <future>

namespace tessra::classic_browser {
namespace {

using namespace testing;
using classic_records::QRVItem;
using classic_records::QRVUser;
using classic_records::QRVUsersManager;
using classic_records::QRVVolume;
using foundation::Number;

// Writes each request as a word and its argument into one list, so a comparison checks the kind,
// the paths and the order together. Several paths are joined with a bar.
class RecordingShell : public SearchWindowShell {
public:
    void showCommentWindow(const QString& path) override { calls.append(s("comment ") + path); }
    void showItemMailWindow(const QStringList& paths) override { calls.append(s("mail ") + paths.join(u'|')); }
    void showMetadataWindow(const QString& path) override { calls.append(s("metadata ") + path); }
    void showShareLinkWindow(const QStringList& paths) override { calls.append(s("link ") + paths.join(u'|')); }
    // This call receives the item instead of a path, so its name is what gets recorded.
    void showVideoStreamingWindow(const QRVItem& item) override { calls.append(s("video ") + item.name.value_or(s("?"))); }
    void viewOnWeb(const QString& path) override { calls.append(s("web ") + path); }
    void searchWindowControllerWillClose(SearchWindowController&) override { calls.append(s("closed")); }
    QStringList calls;
};

// The mounter's side: records what it was asked; connected volumes and
// failures as the test sets them.
class RecordingMounting : public SearchWindowMounting {
public:
    // No value and a list are different answers; the tests use no value for the case where nothing
    // is mounted.
    std::optional<QStringList> connectedVolumePaths() override { return connected; }
    bool openFile(const QString& path) override
    {
        calls.append(s("open ") + path);
        return opens;
    }
    // An empty optional means success. The call is recorded before the result is given, so a
    // failed launch still shows up in the list.
    std::optional<MountFailure> launchStone() override
    {
        calls.append(s("stone"));
        return stoneFailure;
    }
    // This port has to reappear in the address and mount texts, which proves that it was passed
    // along the whole way.
    qint64 securePort() override { return 24680; }
    std::variant<QUrl, MountFailure> constructAFPURL(const QRVVolume& volume, qint64 port) override
    {
        // A home volume is written as "home", others by their full name, so the list shows which
        // kind of volume was chosen. Recorded before the failure check, so a refused address is
        // listed too.
        calls.append(s("address %1 %2").arg(volume.homeVolume ? s("home") : volume.name.value_or(s("?"))).arg(port));
        if (addressFailure) {
            return *addressFailure;
        }
        return QUrl(s("afp://localhost:%1/x").arg(port));
    }
    void openVolumeURL(const QRVVolume&, const QUrl& url) override { calls.append(s("mount ") + url.toString()); }

    std::optional<QStringList> connected;
    bool opens = true;
    std::optional<MountFailure> stoneFailure;
    std::optional<MountFailure> addressFailure;
    QStringList calls;
};

// Fills the service with one project and one personal folder, and puts a window controller on top.
// Three files match "jpg": one deep in the project, one at its top and one in the personal folder.
class SearchWindowTest : public BrowserFixture {
protected:
    void SetUp() override
    {
        // Has to come first, because the lines below use the service and client that the base
        // fixture provides.
        BrowserFixture::SetUp();
        auto& directory = service.directory();
        // The two names serve different purposes: local paths and notices use "Plans", while the
        // address for mounting is built from a volume named "acme-Plans".
        const auto& plans = directory.addProject(alice, { .name = s("acme-Plans"), .nameWithoutPrefix = s("Plans") });
        const QString docs = directory.addChild(plans.itemId, s("docs"), true, {}, {});
        directory.addChild(docs, s("Holiday photo.jpg"), false, QByteArray("jpg"), {});
        directory.addChild(docs, s("Big a+b plan.txt"), false, QByteArray("t"), {});
        // The capitals in the extension make the search for "jpg" depend on matching without
        // regard to case.
        directory.addChild(plans.itemId, s("cover.JPG"), false, QByteArray("jpg"), {});
        const auto& home = directory.myFolder(alice);
        directory.addChild(home.itemId, s("mine.jpg"), false, QByteArray("m"), {});
        QRVUser me;
        me.identifier = Number::integer(alice);
        me.login = s("alice");
        me.cloudHome = s("alice-home");
        accounts.setMe(me);
        SearchWindowServices services = servicesWithoutThumbnailHook();
        // With this hook set, cancelled thumbnails are noted by item id, so a test can count them
        // without any download running.
        services.results.cancelThumbnail = [this](const QString& id) { cancelled.append(id); };
        controller = std::make_unique<SearchWindowController>(services);
        controller->window()->resize(500, 600);
    }

    // Leaves cancelThumbnail unset, so a controller built from this reaches the shared download
    // queue itself.
    SearchWindowServices servicesWithoutThumbnailHook()
    {
        SearchWindowServices services;
        services.shell = &shell;
        services.mounting = &mounting;
        services.client = client.get();
        services.accounts = &accounts;
        services.results.defaults = defaults.get();
        return services;
    }

    // Types the term and presses Return; waits for the answer.
    void searchFor(const QString& term)
    {
        // Counted beforehand because the log keeps the requests of earlier searches in the same
        // test.
        const qsizetype before = requestsTo("/folders/0/search");
        controller->searchField()->setText(term);
        QTest::keyClick(controller->searchField(), Qt::Key_Return);
        ASSERT_TRUE(processEventsUntil([&] {
            // Both conditions are needed: the table is still enabled before the search starts, and
            // a logged request alone does not mean that its answer has been handled.
            return requestsTo("/folders/0/search") > before && controller->searchResultsViewController()->tableView()->isEnabled();
        }));
    }

    // Names in row order, that is, after sorting.
    QStringList shownNames()
    {
        QStringList names;
        for (const QRVItem& item : controller->searchResultsViewController()->arrangedItems()) {
            names.append(item.name.value_or(s("?")));
        }
        return names;
    }

    // Selects the rows of these names in the results table.
    void select(const QStringList& names)
    {
        SearchResultsViewController& results = *controller->searchResultsViewController();
        QItemSelectionModel* selection = results.tableView()->selectionModel();
        selection->clearSelection();
        // An index in this list is also the row number in the table, which is what makes the
        // lookup by name work. Items with the same name would all be selected, and names that are
        // not found are skipped.
        const auto items = results.arrangedItems();
        for (std::size_t row = 0; row < items.size(); ++row) {
            if (names.contains(items[row].name.value_or(QString()))) {
                selection->select(results.tableView()->model()->index(static_cast<int>(row), 0),
                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
            }
        }
    }

    // Empty text when no alert was shown, so a failed comparison is reported instead of reading
    // from an empty list.
    QString messageOfLastAlert() { return alerts.shownAlerts().empty() ? QString() : alerts.shownAlerts().back().alert.messageText; }

    // Declared before defaults, whose initialiser already needs the folder's path.
    QTemporaryDir folder;
    std::unique_ptr<foundation::UserDefaults> defaults
        = std::make_unique<foundation::UserDefaults>(folder.filePath(s("defaults.ini")));
    QRVUsersManager accounts;
    RecordingShell shell;
    RecordingMounting mounting;
    QStringList cancelled;
    appkit::testing::ScriptedAlertPresenter alerts;
    appkit::ScopedAlertPresenter scopedAlerts { alerts };
    // Last, so that it is destroyed first, while the shell, mounting, accounts and alerts it was
    // given still exist.
    std::unique_ptr<SearchWindowController> controller;
};

TEST_F(SearchWindowTest, SearchesOnReturnWithTheTermAsTypedAndRemembersIt)
{
    controller->searchAction(); // an empty field sends nothing
    // Draining the client first gives the zero below its meaning: a request that was merely late
    // would have been counted by now.
    ASSERT_TRUE(tessra::testing::processRequestsOf(*client));
    EXPECT_EQ(requestsTo("/folders/0/search"), 0);
    EXPECT_EQ(controller->window()->windowTitle(), s("Search"));
    // Built without accounts or results services and never resized, so its size is the one the
    // controller itself chose. The fixture's own window was resized in SetUp.
    SearchWindowController fresh({ .shell = &shell, .mounting = &mounting, .client = client.get() });
    EXPECT_EQ(fresh.window()->size(), SearchWindowController::firstSize) << "not the content's minimum";
    EXPECT_EQ(controller->searchField()->placeholderText(), s("ex) myproject .jpg"));

    QTest::keyClicks(controller->searchField(), s("jpg")); // typing alone does not search
    ASSERT_TRUE(tessra::testing::processRequestsOf(*client));
    EXPECT_EQ(requestsTo("/folders/0/search"), 0);

    searchFor(s("jpg"));
    // Name descending without regard to case: mine, Holiday, cover.
    EXPECT_EQ(shownNames(), (QStringList { s("mine.jpg"), s("Holiday photo.jpg"), s("cover.JPG") }));
    EXPECT_EQ(controller->searchResultsViewController()->summaryTextField()->text(), s("Search result of \"jpg\" : 3"));

    // The outer spaces must survive, and the plus must reach the service as a plus and not as a
    // space, or "Big a+b plan.txt" would not be found.
    searchFor(s(" a+b "));
    const auto requests = service.requestLog().matching("GET", s("/api/v1/folders/0/search"));
    EXPECT_EQ(requests.last().query.queryItemValue(s("term"), QUrl::FullyDecoded), s(" a+b "));
    EXPECT_EQ(shownNames(), QStringList { s("Big a+b plan.txt") });

    // The session's recent searches, newest first, between the menu's fixed entries.
    EXPECT_EQ(controller->recentSearches(), (QStringList { s(" a+b "), s("jpg") }));
    QStringList menu;
    for (QAction* action : controller->searchMenu()->actions()) {
        // Each entry becomes its tag and its text. Headings and the separator carry 1000, a recent
        // search 1001 and Clear 1002; the double space before a+b is the term's own leading space.
        menu.append(s("%1 %2").arg(action->data().toInt()).arg(action->isSeparator() ? s("-") : action->text()));
    }
    EXPECT_EQ(menu,
        (QStringList { s("1000 Recent Searches"), s("1001  a+b "), s("1001 jpg"), s("1000 -"), s("1002 Clear") }));
    controller->searchMenu()->actions().last()->trigger();
    EXPECT_TRUE(controller->recentSearches().isEmpty());
    // With the searches cleared, the second entry carries the tag 1003 instead of 1001.
    EXPECT_EQ(controller->searchMenu()->actions().at(1)->data().toInt(), 1003);
}

TEST_F(SearchWindowTest, ASecondSearchCancelsTheFirstAndItsThumbnails)
{
    searchFor(s("jpg"));
    // Applies to one request only, so "slow" is held back for three seconds while the search after
    // it is answered at once.
    service.faults().add("GET", s("/api/v1/folders/0/search"), Fault::delayedAnswer(3s).times(1));
    controller->search(s("slow"));
    // The second request is the slow one; the first was the search for jpg. Waiting for it makes
    // sure that the search is really under way when it is replaced.
    ASSERT_TRUE(processEventsUntil([&] { return requestsTo("/folders/0/search") == 2; }));
    EXPECT_FALSE(controller->searchResultsViewController()->tableView()->isEnabled());
    EXPECT_TRUE(controller->searchResultsViewController()->isLoadingViewShown());
    EXPECT_EQ(controller->searchResultsViewController()->summaryTextField()->text(), s("Searching \"slow\""));
    // The old rows lose their thumbnail downloads as soon as a new search starts, before any
    // answer is there.
    EXPECT_EQ(cancelled.size(), 3); // the shown result's items
    cancelled.clear();

    controller->search(s("b plan"));
    ASSERT_TRUE(processEventsUntil([&] { return controller->searchResultsViewController()->tableView()->isEnabled(); }));
    EXPECT_EQ(shownNames(), QStringList { s("Big a+b plan.txt") });
    EXPECT_EQ(cancelled.size(), 3); // the jpg result was still the one shown
    // The cancelled answer changes nothing when it comes.
    ASSERT_TRUE(tessra::testing::processRequestsOf(*client));
    EXPECT_EQ(shownNames(), QStringList { s("Big a+b plan.txt") });
}

TEST_F(SearchWindowTest, ClosingCancelsTheResultsThumbnailsStillWaitingInTheSharedQueue)
{
    // Replaces the fixture's controller, whose hook would only note the ids and leave the shared
    // queue untouched.
    controller = std::make_unique<SearchWindowController>(servicesWithoutThumbnailHook());
    controller->window()->resize(500, 600);
    searchFor(s("jpg"));
    const QString itemID = controller->searchResultsViewController()->arrangedItems().front().identifier.value_or(s(""));
    ASSERT_FALSE(itemID.isEmpty());

    // Ten busy places keep the item's download waiting in the queue.
    QRVDownloadThumbnailOperationManager& manager = QRVDownloadThumbnailOperationManager::shared();
    std::promise<void> release;
    // Ten operations wait for the same signal, which a plain future, having a single owner, could
    // not give them.
    const std::shared_future<void> released = release.get_future().share();
    for (int place = 0; place < 10; ++place) {
        manager.operationQueue().addOperation([released] { released.wait(); });
    }
    // Made for the item in the first row, so closing the window has to find it by what it shows;
    // the test does not tell the controller about it.
    const auto waiting = std::make_shared<QRVDownloadThumbnailOperation>(
        itemID, rowThumbnailParameters(), thumbnailCacheKey(itemID).value_or(s("")), ThumbnailEnvironment { client.get() });
    manager.addOperation(waiting);
    ASSERT_FALSE(waiting->hasExecuted());

    controller->closeWindowAction();
    // Checked before the places are freed, so it is the closing that cancels the download and not
    // the end of the queue.
    EXPECT_TRUE(waiting->isCancelled());
    // Must come before the wait below, which would otherwise never return. If an assertion above
    // ends the test early, destroying the promise releases the waiting operations as well.
    release.set_value();
    manager.operationQueue().waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(waiting->hasExecuted()) << "a cancelled download never asks for its thumbnail";
}

TEST_F(SearchWindowTest, FailedOrUnreadableAnswersKeepTheRows)
{
    searchFor(s("jpg"));
    struct Case {
        const char* name;
        Fault fault;
        const char* logged;
    };
    // The first case fixes the whole start of the message. The other two fix only the window's
    // tag, so the wording of the parse error stays free.
    for (const Case& test : std::vector<Case> {
             { "service failure", Fault::errorAnswer(500, s("internal_error"), s("Down.")), "[SearchWindowController][search] failure | Down." },
             { "no total_count", Fault::scriptedAnswer(200, R"({"entries": []})"), "[SearchWindowController][search] " },
             { "entries not an array", Fault::scriptedAnswer(200, R"({"total_count": 1, "entries": {}})"), "[SearchWindowController][search] " },
         }) {
        // A new capture for each case, so the count of one error line does not include the case
        // before.
        LogCapture log;
        // The case is const, so a copy of its fault is limited to one use. That one search
        // consumes it, and the next case starts with its own.
        service.faults().add("GET", s("/api/v1/folders/0/search"), Fault(test.fault).times(1));
        searchFor(s("other"));
        // Three rows are those of the jpg search; the answer for "other" has not replaced them.
        EXPECT_EQ(shownNames().size(), 3) << test.name;
        EXPECT_FALSE(controller->searchResultsViewController()->isLoadingViewShown()) << test.name;
        // Only the window's own lines: the rows' thumbnail requests log theirs.
        const QStringList errors = log.texts(logging::Level::Error).filter(QRegularExpression(s("^\\[SearchWindowController\\]")));
        ASSERT_EQ(errors.size(), 1) << test.name;
        EXPECT_TRUE(errors.front().startsWith(s(test.logged))) << test.name << errors.front().toStdString();
    }
}

TEST_F(SearchWindowTest, ItemActionsWithOneAndWithTwoItems)
{
    searchFor(s("jpg"));
    const QString root = classic_records::volumesRoot();
    // Local paths consist of the root, the project's short name, the folders and the file name.
    const QString holiday = root + s("/Plans/docs/Holiday photo.jpg");
    const QString cover = root + s("/Plans/cover.JPG");
    struct Case {
        SearchResultItemAction action;
        QStringList one; // Holiday photo.jpg alone
        QStringList two; // with cover.JPG
    };
    const QString multiple = s("You can not be executed because more than one item is selected. Please select only one item.");
    // An empty second list means that the action refuses two items and shows the alert instead.
    // Mail and link accept several and list them in row order, so Holiday photo.jpg comes before
    // cover.JPG whatever the order of selection.
    for (const Case& test : std::vector<Case> {
             { SearchResultItemAction::comment, { s("comment ") + holiday }, {} },
             { SearchResultItemAction::itemMail, { s("mail ") + holiday }, { s("mail ") + holiday + u'|' + cover } },
             { SearchResultItemAction::metadata, { s("metadata ") + holiday }, {} },
             { SearchResultItemAction::shareLink, { s("link ") + holiday }, { s("link ") + holiday + u'|' + cover } },
             { SearchResultItemAction::videoStreaming, { s("video Holiday photo.jpg") }, {} },
             { SearchResultItemAction::viewOnWeb, { s("web ") + holiday }, {} },
         }) {
        const int code = static_cast<int>(test.action);
        shell.calls.clear();
        select({ s("Holiday photo.jpg") });
        controller->searchResultsViewController()->perform(test.action);
        EXPECT_EQ(shell.calls, test.one) << code;

        shell.calls.clear();
        // Alerts pile up over the cases, so one more than before is expected, not a fixed number.
        const std::size_t alertsBefore = alerts.shownAlerts().size();
        select({ s("Holiday photo.jpg"), s("cover.JPG") });
        controller->searchResultsViewController()->perform(test.action);
        EXPECT_EQ(shell.calls, test.two) << code;
        if (test.two.isEmpty()) {
            ASSERT_TRUE(processEventsUntil([&] { return alerts.shownAlerts().size() == alertsBefore + 1; })) << code;
            EXPECT_EQ(messageOfLastAlert(), multiple) << code;
        }
    }
}

TEST_F(SearchWindowTest, OpeningOnConnectedAndUnmountedVolumes)
{
    searchFor(s("jpg"));
    const QString root = classic_records::volumesRoot();
    select({ s("Holiday photo.jpg") });

    // Mounted: the file, or its folder, opens through the desktop.
    mounting.connected = QStringList { root + s("/Plans") };
    controller->searchResultsViewController()->perform(SearchResultItemAction::openFile);
    controller->searchResultsViewController()->perform(SearchResultItemAction::openParentFolder);
    // The folder's path is the file's without its last part. Neither "stone" nor an address
    // appears, so a mounted volume skips the relay.
    EXPECT_EQ(mounting.calls,
        (QStringList { s("open ") + root + s("/Plans/docs/Holiday photo.jpg"), s("open ") + root + s("/Plans/docs") }));
    // The path is still tried, and the refusal leads to a warning that names the file.
    mounting.opens = false;
    mounting.calls.clear();
    controller->searchResultsViewController()->perform(SearchResultItemAction::openFile);
    ASSERT_TRUE(processEventsUntil([&] { return alerts.shownAlerts().size() == 1; }));
    EXPECT_EQ(messageOfLastAlert(), s("Could not open \"Holiday photo.jpg\"."));
    EXPECT_EQ(alerts.shownAlerts().back().alert.style, appkit::AlertStyle::Warning);

    // Not mounted: relay, address at the relay settings' port, mount, then the retry notice.
    struct Case {
        const char* name;
        const char* item;
        std::optional<SearchWindowMounting::MountFailure> stone;
        std::optional<SearchWindowMounting::MountFailure> address;
        QStringList calls;
        const char* alert;
        appkit::AlertStyle style;
    };
    // Each failure ends the chain where it happens: a failed relay leaves only "stone", a refused
    // address leaves no "mount". Those alerts are critical and show the failure's own text, while
    // a started mount gives an informational notice with the volume's display name.
    for (const Case& test : std::vector<Case> {
             { "project", "Holiday photo.jpg", std::nullopt, std::nullopt,
                 { s("stone"), s("address acme-Plans 24680"), s("mount afp://localhost:24680/x") },
                 "Retry after mounting \"Plans\" volume.", appkit::AlertStyle::Informational },
             { "personal folder", "mine.jpg", std::nullopt, std::nullopt,
                 { s("stone"), s("address home 24680"), s("mount afp://localhost:24680/x") },
                 "Retry after mounting \"My Folder\" volume.", appkit::AlertStyle::Informational },
             { "relay fails", "Holiday photo.jpg", SearchWindowMounting::MountFailure { s("failedToLaunchStone") },
                 std::nullopt, { s("stone") }, "failedToLaunchStone", appkit::AlertStyle::Critical },
             { "no address", "mine.jpg", std::nullopt, SearchWindowMounting::MountFailure { s("invalidCloudHome") },
                 { s("stone"), s("address home 24680") }, "invalidCloudHome", appkit::AlertStyle::Critical },
         }) {
        // Undoes the mounted state from the first part of the test; with "/Plans" still connected
        // the project file would be opened directly.
        mounting.connected = std::nullopt;
        mounting.calls.clear();
        mounting.stoneFailure = test.stone;
        mounting.addressFailure = test.address;
        const std::size_t before = alerts.shownAlerts().size();
        select({ s(test.item) });
        controller->searchResultsViewController()->perform(SearchResultItemAction::openFile);
        // Compared without waiting, so the whole mounting chain has to run inside perform. Only
        // the alert comes later through the event loop.
        EXPECT_EQ(mounting.calls, test.calls) << test.name;
        ASSERT_TRUE(processEventsUntil([&] { return alerts.shownAlerts().size() == before + 1; })) << test.name;
        EXPECT_EQ(messageOfLastAlert(), s(test.alert)) << test.name;
        EXPECT_EQ(alerts.shownAlerts().back().alert.style, test.style) << test.name;
    }

    // A hit without a volume path opens nothing.
    LogCapture log;
    mounting.calls.clear();
    QRVItem bare;
    bare.name = s("loose");
    // The path passed in does not help: the item has only a name, and the missing volume path ends
    // the call with a warning before mounting is asked anything.
    controller->openItem(bare, s("/nowhere"));
    EXPECT_TRUE(mounting.calls.isEmpty());
    EXPECT_EQ(log.texts(logging::Level::Warning),
        QStringList { s("[SearchWindowController.openItem] item.localVolumePath is nil.") });
}

TEST_F(SearchWindowTest, ClosingCancelsTheSearchAndDropsItsAnswer)
{
    searchFor(s("jpg"));
    service.faults().add("GET", s("/api/v1/folders/0/search"), Fault::delayedAnswer(1s).times(1));
    controller->search(s("plan"));
    // The search must have reached the service before the window closes, or there would be no late
    // answer to drop.
    ASSERT_TRUE(processEventsUntil([&] { return requestsTo("/folders/0/search") == 2; }));
    // Starting the search for "plan" has already cancelled the three shown items once. Clearing
    // leaves only what closing adds.
    cancelled.clear();
    // Shown first, so that being invisible afterwards is the result of dismiss.
    controller->window()->show();
    controller->dismiss();
    EXPECT_FALSE(controller->isWindowVisible());
    EXPECT_EQ(shell.calls, QStringList { s("closed") });
    EXPECT_EQ(cancelled.size(), 3);
    // Waits for the delayed request to finish; without it the rows would be counted before the
    // answer could have changed them.
    ASSERT_TRUE(tessra::testing::processRequestsOf(*client));
    EXPECT_EQ(shownNames().size(), 3); // the late answer did not land

    // An answer for a controller that is gone finds nothing.
    service.faults().add("GET", s("/api/v1/folders/0/search"), Fault::delayedAnswer(300ms).times(1));
    controller->search(s("jpg"));
    // Destroys the controller while its request is pending. The client belongs to the fixture and
    // lives on, so the answer is still processed below, and the test passes if that completes
    // without needing the controller.
    controller.reset();
    ASSERT_TRUE(tessra::testing::processRequestsOf(*client));
}

} // namespace
} // namespace tessra::classic_browser
