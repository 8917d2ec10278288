/*
 * These tests drive a ProjectsWindowController with scripted services and check its panes,
 * popovers, toolbar and alerts. The fixture stores the fetch's completion instead of answering it,
 * so a test can look at the loading state first and then call pending with a list of volumes or an
 * error. Recorded volumes go into the window's model and from there to the information and member
 * panes. The fixture is also the window's delegate, and what the delegate and the search service
 * are told ends up in one ordered list of strings. Create the window before calling pending,
 * because creating it is what supplies the completion.
 */
#include "BrowserFixture.h"

#include "tessra/classic_browser/DrawnViews.h"
#include "tessra/classic_browser/ProjectPlaceholders.h"
#include "tessra/classic_browser/ProjectsWindowController.h"

#include <tessra/appkit/LayoutRegistry.h>
#include <tessra/appkit/testing/ScriptedAlertPresenter.h>
#include <tessra/classic_records/QRVEnterprise.h>

#include <QImage>
#include <QItemSelectionModel>
#include <QTest>

namespace tessra::classic_browser {
namespace {

using namespace testing;
using classic_records::QRVEnterprise;
using classic_records::QRVUsersManager;
using classic_records::QRVVolume;
using classic_records::QRVVolumePermissions;
using foundation::Number;

// Builds the least a volume needs here. Without home it gets myPermissions with downloading
// allowed, and with home it leaves myPermissions unset, so volume(2, "Plans") carries permissions
// and volume(1, "alice-home", true) does not.
QRVVolume volume(qint64 id, const char* name, bool home = false)
{
    QRVVolume made;
    made.identifier = Number::integer(id);
    made.name = s(name);
    made.nameWithoutPrefix = s(name);
    made.homeVolume = home;
    QRVVolumePermissions permissions;
    permissions.canDownload = true;
    if (!home) {
        made.myPermissions = permissions;
    }
    return made;
}

// A content view controller of a class the window does not know.
class OtherContent : public appkit::ViewController { };

// Keeps every flag passed to showEmptyView in order of arrival. Tests compare the whole vector, so
// a repeated call fails them just as a wrong flag does.
class RecordingContent : public appkit::ViewController, public DirectItemMailProgressContent {
public:
    void showEmptyView(bool empty) override { shownEmpty.push_back(empty); }
    std::vector<bool> shownEmpty;
};

// The fixture receives the delegate calls itself, so it must outlive the windows. They do end
// first, being locals of the test bodies.
class ProjectsWindowTest : public ::testing::Test, public QObject, public ProjectsWindowControllerDelegate {
protected:
    void SetUp() override
    {
        QRVEnterprise enterprise;
        classic_records::QRVEnterpriseSettings settings;
        classic_records::QRVEnterpriseEntireSettings entire;
        // The settings are filled from the inside out because each assignment copies: a change to
        // entire after it has been put into settings would not reach the enterprise.
        entire.withSama = true;
        settings.entire = entire;
        enterprise.settings = settings;
        accounts.setCurrentEnterprise(enterprise);
    }

    void projectWindowControllerDidSelectVolume(ProjectsWindowController&, const QRVVolume& volume) override
    {
        // A volume without a name is recorded as "open ?", so the call still shows up in the list.
        calls.append(s("open ") + volume.name.value_or(s("?")));
    }
    void projectWindowControllerWillClose(ProjectsWindowController&) override { calls.append(s("close")); }

    // A window whose fetch answers what the test hands it later.
    std::unique_ptr<ProjectsWindowController> makeWindow(
        std::function<std::unique_ptr<appkit::ViewController>()> content = {})
    {
        ProjectsWindowServices services;
        services.accounts = &accounts;
        // Only the newest completion is kept. A second makeWindow() overwrites pending, so answer
        // the first window before making another if its answer matters. fetches still counts both.
        services.fetchProjects = [this](ProjectsUseCase::Completion completion) {
            ++fetches;
            pending = std::move(completion);
        };
        services.makeRecentEvents = [this] {
            ++recentContents;
            return std::make_unique<appkit::ViewController>();
        };
        // lastProgress borrows from the unique_ptr handed to the window. Read it while the popover
        // with that content is open, since the window side owns the object and decides when it
        // goes.
        services.makeDirectItemMailProgress = [this] {
            auto made = std::make_unique<RecordingContent>();
            lastProgress = made.get();
            return made;
        };
        // Reads deliveries when called, not when the window is made, so a test can change the
        // count between two openings of the popover.
        services.directItemMailOperationCount = [this] { return deliveries; };
        services.showSearchWindow = [this] { calls.append(s("search")); };
        // An empty content function gives the window its usual panes; the test for missing panes
        // passes its own function to replace them.
        auto window = std::make_unique<ProjectsWindowController>(services, std::move(content));
        window->setDelegate(this);
        // Asked for its effect, with the widget ignored. Tests call pending as soon as
        // makeWindow() returns, so the fetch must have been started by this point.
        window->window();
        return window;
    }

    QRVUsersManager accounts;
    appkit::testing::ScriptedAlertPresenter alerts;
    // Has to follow alerts: members are built in order and destroyed in reverse, so the presenter
    // exists for the whole time this scope refers to it.
    appkit::ScopedAlertPresenter scopedAlerts { alerts };
    ProjectsUseCase::Completion pending;
    int fetches = 0;
    int recentContents = 0;
    int deliveries = 0;
    RecordingContent* lastProgress = nullptr;
    QStringList calls;
};

// Runs one window per kind of error and compares its state before and after the answer. Cancelling
// is no exception here: it too must show an alert and log an error.
TEST_F(ProjectsWindowTest, FailedFetchShowsTheAlertOfItsKind)
{
    struct Case {
        const char* name;
        ProjectsUseCaseError error;
        const char* message;
    };
    for (const Case& test : std::vector<Case> {
             { "cancel", { ProjectsUseCaseError::Kind::cancel, {} }, "Canceled" },
             { "decode", ProjectsUseCaseError::jsonDecode(), "json decode" },
             { "alert", ProjectsUseCaseError::alert(s("Could not get the projects.")), "Could not get the projects." },
         }) {
        // A fresh capture in each round lets the check below demand exactly one error line,
        // without those of earlier rounds.
        LogCapture log;
        // The presenter is shared by all three rounds and its list keeps growing, so the wait
        // compares with the size at the start: 0, then 1, then 2.
        const std::size_t before = alerts.shownAlerts().size();
        auto window = makeWindow();
        ASSERT_TRUE(window->projectsViewController()->isLoadingViewShown()) << test.name;
        // The window is never shown in this test, so isVisible() would be false in any case.
        // isVisibleTo() tells whether the button would appear if the window did, which lets the
        // check after the answer expect true.
        EXPECT_FALSE(window->infoViewController()->connectButton()->isVisibleTo(window->window())) << test.name;
        pending(test.error);
        ASSERT_TRUE(processEventsUntil([&] { return alerts.shownAlerts().size() == before + 1; })) << test.name;
        EXPECT_EQ(alerts.shownAlerts().back().alert.messageText, s(test.message)) << test.name;
        EXPECT_EQ(alerts.shownAlerts().back().alert.style, appkit::AlertStyle::Informational) << test.name;
        EXPECT_EQ(log.texts(logging::Level::Error),
            QStringList { s("[ProjectsWindowController][reloadVolumes] ") + s(test.message) })
            << test.name;
        EXPECT_FALSE(window->projectsViewController()->isLoadingViewShown()) << test.name;
        EXPECT_TRUE(window->infoViewController()->connectButton()->isVisibleTo(window->window())) << test.name;
        EXPECT_EQ(window->projectsViewModel().rowCount(), 0) << test.name;
    }
    // Three windows, three fetches: a failure must not start another attempt by itself.
    EXPECT_EQ(fetches, 3);
}

TEST_F(ProjectsWindowTest, FetchedVolumesFillTheOutlineAndShowTheFirstWithoutSelectingIt)
{
    auto window = makeWindow();
    pending(std::vector<QRVVolume> { volume(1, "alice-home", true), volume(2, "Plans") });
    // Counts top-level rows, not volumes. The home volume has its own, and Plans is a child of the
    // allProjects row; a list with Plans alone therefore gives 1.
    EXPECT_EQ(window->projectsViewModel().rowCount(), 2);
    ASSERT_TRUE(window->infoViewController()->volume().has_value());
    EXPECT_TRUE(window->infoViewController()->volume()->homeVolume);
    EXPECT_TRUE(window->usersViewController()->home());
    EXPECT_TRUE(window->usersViewController()->needsToShowHonorific());
    // The panes are filled from the first volume although nothing is selected, so code that reads
    // the selection cannot rely on it to learn what is shown.
    EXPECT_FALSE(window->projectsViewController()->outlineView()->selectionModel()->hasSelection());

    // Choosing a project in the outline fills both panes; a double click and
    // the connect button ask the delegate to open it.
    const QModelIndex plans
        = window->projectsViewModel().index(0, 0, window->projectsViewModel().indexOf(ProjectTopLevelItem::allProjects));
    // Selecting through the model stands in for a mouse click and must reach the panes by the
    // selection signal alone, with no event loop run in between.
    window->projectsViewController()->outlineView()->selectionModel()->select(plans, QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(window->infoViewController()->volume()->name, s("Plans"));
    EXPECT_FALSE(window->usersViewController()->home());
    window->projectsViewController()->outlineViewDoubleClick();
    window->infoViewController()->connect();
    EXPECT_EQ(calls, (QStringList { s("open Plans"), s("open Plans") }));

    window->searchAction();
    window->dismiss();
    // Skips the two "open Plans" entries already checked. What remains also fixes the order: the
    // search first, then the close reported by dismiss().
    EXPECT_EQ(calls.mid(2), (QStringList { s("search"), s("close") }));
    EXPECT_FALSE(window->isWindowVisible());
}

TEST_F(ProjectsWindowTest, TheDrawnViewsSitWhereTheWindowShowsThemAndFollowItsSize)
{
    auto window = makeWindow();
    QRVVolume plans = volume(2, "Plans");
    classic_records::QRVVolumeUser member;
    member.identifier = Number::integer(7);
    member.name = s("Otto");
    member.role = Number::integer(0);
    // One member is enough to get a drawn row for the pixel check at the end.
    plans.volumeUsers = std::vector { member };
    pending(std::vector<QRVVolume> { volume(1, "alice-home", true), plans });
    QWidget* shown = window->window();
    shown->resize(700, 450);
    shown->show();
    // Positions and grabbed pixels mean something only after the window has been laid out, hence
    // the wait before any geometry is read.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown));
    const QColor grey = volumeRowSeparatorColor();

    // The volume list draws every row with its band along the top.
    auto* outline = qobject_cast<VolumeOutlineView*>(window->projectsViewController()->outlineView());
    ASSERT_TRUE(outline);
    const QModelIndex first = window->projectsViewModel().index(0, 0);
    const QRect firstRow = outline->visualRect(first);
    ASSERT_TRUE(firstRow.isValid());
    const QImage rows = outline->viewport()->grab().toImage();
    // Samples the last column of the row's top line, so a band that stops short of the right edge
    // fails too.
    EXPECT_EQ(rows.pixelColor(outline->viewport()->width() - 1, firstRow.top()), grey);

    // The information pane is embedded in its drawn container.
    auto* detail = qobject_cast<ProjectDetailPlaceholderViewController*>(
        qobject_cast<ProjectsSplitViewController*>(window->contentViewController())->splitViewItem(1));
    // Item 1 is the detail side; the master pane comes first in the split view.
    ASSERT_TRUE(detail && detail->volumeInfoPlaceholderView());
    EXPECT_EQ(window->infoViewController()->view()->parentWidget(), detail->volumeInfoPlaceholderView());

    // My Folder's placeholder covers the member list, and keeps covering it as the window grows.
    VolumeUsersViewController& users = *window->usersViewController();
    ASSERT_TRUE(users.isHomePlaceholderShown());
    QWidget* placeholder = users.homePlaceholderView();
    const auto coversTheList = [&] { return placeholder->geometry() == placeholder->parentWidget()->rect(); };
    EXPECT_TRUE(coversTheList());
    // The placeholder has just been found equal to its parent's rectangle, so this is the parent's
    // old size as well, and the wait below can compare the parent with it.
    const QSize before = placeholder->size();
    shown->resize(1000, 700);
    // Waits for the parent and not for the placeholder. If the placeholder fails to follow, the
    // next check reports its actual size instead of this one timing out.
    ASSERT_TRUE(processEventsUntil([&] { return placeholder->parentWidget()->size() != before; }));
    EXPECT_TRUE(coversTheList()) << placeholder->size().width() << "x" << placeholder->size().height();

    // A project's members are rows drawn with their band along the bottom.
    const QModelIndex plansIndex
        = window->projectsViewModel().index(0, 0, window->projectsViewModel().indexOf(ProjectTopLevelItem::allProjects));
    outline->selectionModel()->select(plansIndex, QItemSelectionModel::ClearAndSelect);
    // One member yields two rows, so the row count is not the member count. Row 1 is the one
    // examined.
    ASSERT_EQ(users.numberOfRows(), 2);
    VolumeUserTableRowView* row = users.rowViewAtRow(1);
    ASSERT_TRUE(row);
    EXPECT_EQ(users.viewAtRow(1)->parentWidget(), row);
    // The row must have its final height before it is grabbed, or the last line of the image would
    // not be where the band belongs.
    ASSERT_TRUE(processEventsUntil([&] { return row->isVisible() && row->height() == users.heightOfRow(1); }));
    const QImage drawn = row->grab().toImage();
    EXPECT_EQ(drawn.pixelColor(drawn.width() - 1, drawn.height() - 1), grey);
}

// Covers two ways to end up without details: no volumes at all, and volumes without a current
// enterprise. In the second the outline is still filled, and only the information pane stays
// empty.
TEST_F(ProjectsWindowTest, EmptyFetchOrNoEnterpriseShowsNoDetails)
{
    auto window = makeWindow();
    pending(std::vector<QRVVolume> {});
    EXPECT_FALSE(window->infoViewController()->volume().has_value());
    EXPECT_EQ(window->projectsViewModel().rowCount(), 0);

    // Cleared before the second window is made, so that window never sees an enterprise.
    accounts.setCurrentEnterprise(std::nullopt);
    auto second = makeWindow();
    pending(std::vector<QRVVolume> { volume(2, "Plans") });
    EXPECT_EQ(second->projectsViewModel().rowCount(), 1);
    EXPECT_FALSE(second->infoViewController()->volume().has_value());
}

TEST_F(ProjectsWindowTest, ToolbarItemsByIdentifier)
{
    auto window = makeWindow();
    // The default and allowed lists hold the same five identifiers in a different order: the
    // flexible space leads the default one and ends the allowed one. Order counts in both
    // comparisons.
    EXPECT_EQ(window->toolbarDefaultItemIdentifiers(),
        (QStringList { ProjectsWindowController::flexibleSpaceIdentifier, s("Search"), s("ItemMail"), s("Recents"),
            s("Account") }));
    EXPECT_EQ(window->toolbarAllowedItemIdentifiers(),
        (QStringList { s("Search"), s("ItemMail"), s("Recents"), s("Account"),
            ProjectsWindowController::flexibleSpaceIdentifier }));
    // A null view marks an identifier the window does not know. "Saved-Before" must give an item
    // with no view and empty texts, identifier included, rather than one that carries the unknown
    // name.
    struct Case {
        const char* identifier;
        QWidget* view;
        const char* label;
        const char* toolTip;
    };
    for (const Case& test : std::vector<Case> {
             { "Search", window->searchButton(), "Search", "Show the search window" },
             { "ItemMail", window->itemMailButton(), "Direct File Delivery", "Direct File Delivery" },
             { "Recents", window->recentsButton(), "Recents", "Show recent activities" },
             { "Account", window->accountPopUpButton(), "Account", "Account menu" },
             { "Saved-Before", nullptr, "", "" },
         }) {
        const ProjectsToolbarItem item = window->toolbarItemForItemIdentifier(s(test.identifier));
        EXPECT_EQ(item.view.data(), test.view) << test.identifier;
        EXPECT_EQ(item.label, s(test.label)) << test.identifier;
        EXPECT_EQ(item.paletteLabel, s(test.label)) << test.identifier;
        EXPECT_EQ(item.toolTip, s(test.toolTip)) << test.identifier;
        EXPECT_EQ(item.identifier.isEmpty(), test.view == nullptr) << test.identifier;
    }
    EXPECT_EQ(window->window()->windowTitle(), s("Projects"));
    EXPECT_EQ(window->window()->size(), ProjectsWindowController::firstSize) << "not the content's minimum";
}

// The two popovers differ in lifetime. The recents popover is one object that is hidden and shown
// again, while the delivery popover is gone once closed and a new one is made next time.
TEST_F(ProjectsWindowTest, PopoversToggleTheRecentsOneIsKeptTheDeliveryOneIsRemade)
{
    auto window = makeWindow();
    window->window()->show();
    window->recentsAction();
    appkit::Popover* recents = window->recentEventsPopover();
    ASSERT_NE(recents, nullptr);
    EXPECT_TRUE(recents->isShown());
    EXPECT_EQ(recents->contentSize(), QSize(400, 300));
    window->recentsAction();
    EXPECT_FALSE(recents->isShown());
    window->recentsAction();
    EXPECT_EQ(window->recentEventsPopover(), recents);
    // The popover is the same but its content is not: it was opened twice, and each opening asked
    // makeRecentEvents for a new controller.
    EXPECT_EQ(recentContents, 2);
    recents->close();

    window->directFilePostAction();
    appkit::Popover* first = window->directItemMailPopover();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isShown());
    // With deliveries at 0 the content is told once that it is empty. After the count becomes 2,
    // the new content below is told false.
    EXPECT_EQ(lastProgress->shownEmpty, std::vector<bool> { true });
    first->close(); // as a click elsewhere does
    // Closing from outside must clear the window's pointer as the action does, otherwise the next
    // action would take the popover for open. Don't use first from here on.
    EXPECT_EQ(window->directItemMailPopover(), nullptr);
    deliveries = 2;
    window->directFilePostAction();
    ASSERT_NE(window->directItemMailPopover(), nullptr);
    EXPECT_EQ(lastProgress->shownEmpty, std::vector<bool> { false });
    window->directFilePostAction();
    EXPECT_EQ(window->directItemMailPopover(), nullptr);
    // Lets queued calls run while the window still exists, before the end of the test destroys it.
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
}

TEST_F(ProjectsWindowTest, MissingPanesLeaveThemUnwiredAndTheFetchStillRuns)
{
    // A content controller of another class leaves the pane accessors null. The fetch and the
    // model don't depend on the panes, so the answer still gives one row.
    auto wrongClass = makeWindow([] { return std::make_unique<OtherContent>(); });
    EXPECT_EQ(wrongClass->projectsViewController(), nullptr);
    EXPECT_EQ(fetches, 1);
    pending(std::vector<QRVVolume> { volume(2, "Plans") });
    EXPECT_EQ(wrongClass->projectsViewModel().rowCount(), 1);

    // A segue of another identifier embeds nothing.
    auto wrongSegue = makeWindow([] {
        auto split = std::make_unique<ProjectsSplitViewController>();
        auto master = std::make_unique<ProjectMasterPlaceholderViewController>();
        master->prepare(s("Other"), std::make_unique<ProjectsViewController>());
        split->addSplitViewItem(std::move(master));
        auto detail = std::make_unique<ProjectDetailPlaceholderViewController>();
        detail->prepare(s("VolumeUsersViewController"), std::make_unique<VolumeInfoViewController>());
        split->addSplitViewItem(std::move(detail));
        return split;
    });
    // Both halves are mismatched: the master has the right controller under a foreign identifier,
    // and the detail has an information controller under the member list's identifier. Neither may
    // be wired.
    EXPECT_EQ(wrongSegue->projectsViewController(), nullptr);
    EXPECT_EQ(wrongSegue->infoViewController(), nullptr);
    EXPECT_EQ(fetches, 2);
    pending(std::vector<QRVVolume> { volume(2, "Plans") });
}

TEST_F(ProjectsWindowTest, AnAnswerAfterTheWindowWentIsDropped)
{
    auto window = makeWindow();
    // pending still holds the completion after this, so calling it checks that the callback copes
    // with a destroyed window. The empty list afterwards also shows that destruction is not
    // reported to the delegate as a close.
    window.reset();
    pending(std::vector<QRVVolume> { volume(2, "Plans") }); // no crash, nothing to tell
    EXPECT_TRUE(calls.isEmpty());
}

// Needs no fixture, as it only asks the layout registry. The layout "Projects" gives the
// controller under its own identifier and null under an unknown one.
TEST(ProjectsWindowLayoutTest, TheLayoutGivesTheWindowController)
{
    auto window = ProjectsWindowController::instantiate();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(appkit::LayoutRegistry::shared()
                  .instantiateWindowController<ProjectsWindowController>(s("Projects"), s("Other"))
                  .get(),
        nullptr);
}

} // namespace
} // namespace tessra::classic_browser
