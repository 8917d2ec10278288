/*
 * Checks how a page of search hits is sorted, summarised, overlaid and acted on. Hits built by
 * small helpers go into a real controller, and the tests read back its widgets, its menu actions
 * and the stored sort condition. The fixture is itself the controller's delegate, so a performed
 * action comes back as a text in a list that the tests compare. Rows follow the stored sort, which
 * is name descending until a test changes it, so row numbers in the tests count from the end of
 * the alphabet. Menus must be told they are opening before their entries are read.
 */
#include "BrowserFixture.h"

#include "tessra/classic_browser/SearchResultsViewController.h"

#include <tessra/appkit/testing/ScriptedAlertPresenter.h>
#include <tessra/classic_records/QRVEnterprise.h>

#include <QItemSelectionModel>
#include <QTemporaryDir>
#include <QTimeZone>

namespace tessra::classic_browser {
namespace {

using namespace testing;
using classic_records::QRVComment;
using classic_records::QRVItem;
using classic_records::QRVPath;
using classic_records::QRVUsersManager;
using classic_records::QRVVolume;
using classic_records::QRVVolumePermissions;
using foundation::Dictionary;
using foundation::Number;
using foundation::Value;

// Rights on the volume that holds an item. Each is granted by default, so a test names only the
// one it takes away, as in { .download = false }.
struct Grants {
    bool download = true;
    bool share = true;
    bool comment = true;
};

// Builds a hit as the controller needs it: a path that leads to a volume and a matching volume
// entry with the caller's rights. The id "7" in the path and the number 7 in the volume entry must
// stay equal for the two to describe the same volume.
QRVItem item(const char* id, const char* name, qint64 size = 0, int comments = 0, Grants grants = {})
{
    QRVItem made;
    made.identifier = s(id);
    made.name = s(name);
    made.type = s("file");
    made.size = Number::integer(size);
    // The time is derived from the size so that one argument drives two sort keys: size 10 gives
    // 1700000010 and size 40 gives 1700000040, so the larger item is also the later one.
    made.modifiedAt = QDateTime::fromSecsSinceEpoch(1700000000 + size, Qt::UTC);
    // With a count of zero the field stays as constructed, so such an item stands for a hit that
    // came without comments rather than with an empty list.
    if (comments > 0) {
        made.comments = std::vector<QRVComment>(static_cast<std::size_t>(comments));
    }
    QRVPath root;
    root.identifier = s("0");
    QRVPath project;
    project.isVolume = true;
    project.identifier = s("7");
    made.pathCollection = std::vector<QRVPath> { root, project };
    QRVVolume volume;
    volume.identifier = Number::integer(7);
    QRVVolumePermissions permissions;
    permissions.canDownload = grants.download;
    permissions.canShare = grants.share;
    permissions.canComment = grants.comment;
    volume.myPermissions = permissions;
    made.volumes = std::vector<QRVVolume> { volume };
    return made;
}

// The total is the length of the list, so the count in the summary equals the number of rows.
SearchResult result(const char* term, const std::vector<QRVItem>& items)
{
    return SearchResult(static_cast<qint64>(items.size()), s(term), items);
}

QStringList names(const std::vector<QRVItem>& items)
{
    QStringList list;
    for (const QRVItem& one : items) {
        list.append(one.name.value_or(s("?")));
    }
    return list;
}

// Fixture and delegate in one: the overrides below receive what the controller asks for. Members
// are destroyed in reverse order, so the controller goes before the accounts and defaults it
// points to, and the folder holding the defaults file goes last.
class SearchResultsViewTest : public ::testing::Test, public QObject, public SearchResultsViewControllerDelegate {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // A new folder for every test means no sort condition is stored at the start, which the
        // first-launch test depends on.
        defaults = std::make_unique<foundation::UserDefaults>(folder.filePath(s("defaults.ini")));
        classic_records::QRVEnterprise enterprise;
        classic_records::QRVEnterpriseSettings settings;
        classic_records::QRVEnterpriseShareLinkSettings shareLink;
        // Share links are switched on for the whole enterprise, so what varies between the menu
        // cases is the volume's own rights.
        shareLink.createShareLink = true;
        settings.shareLink = shareLink;
        enterprise.settings = settings;
        accounts.setCurrentEnterprise(enterprise);
    }

    // Created on first use, so a test can still change the defaults or accounts before the
    // controller sees them. Later calls return the same controller.
    SearchResultsViewController& view()
    {
        if (!controller) {
            controller = std::make_unique<SearchResultsViewController>(
                SearchResultsServices { .defaults = defaults.get(), .accounts = &accounts });
            controller->setDelegate(this);
            controller->view()->resize(400, 500);
        }
        return *controller;
    }

    // Setting the result and reloading are separate steps; the rows are read only after both.
    void show(const char* term, const std::vector<QRVItem>& items)
    {
        view().setSearchResult(result(term, items));
        view().reloadSearchResult();
    }

    // Clears first, so the selection ends up as exactly these rows. An empty list leaves nothing
    // selected.
    void selectRows(std::initializer_list<int> rows)
    {
        QItemSelectionModel* selection = view().tableView()->selectionModel();
        selection->clearSelection();
        for (int row : rows) {
            selection->select(view().tableView()->model()->index(row, 0),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    // Names the visible entries in the order of the table below, which the expected lists must
    // follow. Visibility is whatever the last menuWillOpen left, so call that first.
    QStringList visibleEntries()
    {
        const auto& m = view().actionMenuItems();
        QStringList shown;
        const std::vector<std::pair<const char*, QAction*>> entries { { "finder", m.finder }, { "open", m.openItem },
            { "parent", m.openParentFolder }, { "separator", m.separator }, { "mail", m.itemMail },
            { "metadata", m.metadata }, { "comment", m.comment }, { "web", m.viewOnWeb }, { "streaming", m.streaming },
            { "link", m.shareLink }, { "denied", m.permissionDenied } };
        for (const auto& [name, action] : entries) {
            if (action->isVisible()) {
                shown.append(s(name));
            }
        }
        return shown;
    }

    // Both overloads write the action's number, a colon and the names, so one item and a list of
    // one look the same: "7:a" does not tell which overload ran.
    void performAction(SearchResultItemAction action, const QRVItem& one) override
    {
        performed.append(s("%1:%2").arg(static_cast<int>(action)).arg(one.name.value_or(s("?"))));
    }
    void performAction(SearchResultItemAction action, const std::vector<QRVItem>& items) override
    {
        performed.append(s("%1:%2").arg(static_cast<int>(action)).arg(names(items).join(u',')));
    }
    QWidget* searchResultsSheetWindow() override { return &sheetWindow; }

    QTemporaryDir folder;
    std::unique_ptr<foundation::UserDefaults> defaults;
    QRVUsersManager accounts;
    std::unique_ptr<SearchResultsViewController> controller;
    QWidget sheetWindow;
    QStringList performed;
    appkit::testing::ScriptedAlertPresenter alerts;
    // Refers to alerts, so it has to be declared after it and is destroyed before it.
    appkit::ScopedAlertPresenter scopedAlerts { alerts };
};

TEST(SearchResultSortConditionTest, StoredConditionsAndTheirFallback)
{
    QTemporaryDir folder;
    foundation::UserDefaults defaults(folder.filePath(s("d.ini")));
    // Puts the defaults into the state of one case and loads from them. No value means the key is
    // removed, so a case does not inherit what the one before it stored.
    const auto store = [&](std::optional<Value> value) {
        if (value) {
            defaults.setObject(SearchResultSortCondition::defaultsKey, *value);
        } else {
            defaults.remove(SearchResultSortCondition::defaultsKey);
        }
        return SearchResultSortCondition::load(defaults);
    };
    const auto condition = [](qint64 type, bool ascending) {
        return Value(Dictionary { { s("sortType"), Value::integer(type) }, { s("ascending"), Value::boolean(ascending) } });
    };
    // Name, descending. It replaces the stored condition as a whole: "type 4" is stored with
    // ascending true and still loads as descending.
    const SearchResultSortCondition fallback { false, SearchResultSortType::name };
    struct Case {
        const char* name;
        std::optional<Value> stored;
        SearchResultSortCondition expected;
    };
    // The types 4 and -1 lie just outside the accepted range on either side. The next cases show
    // that values are not converted: the text "1" is no type and the number 1 is no direction.
    for (const Case& test : std::vector<Case> {
             { "nothing stored", std::nullopt, fallback },
             { "valid", condition(2, true), { true, SearchResultSortType::lastUpdate } },
             { "comment descending", condition(3, false), { false, SearchResultSortType::comment } },
             { "type 4", condition(4, true), fallback },
             { "type -1", condition(-1, true), fallback },
             { "type as text", Value(Dictionary { { s("sortType"), Value(s("1")) }, { s("ascending"), Value::boolean(true) } }), fallback },
             { "direction as number", Value(Dictionary { { s("sortType"), Value::integer(1) }, { s("ascending"), Value::integer(1) } }), fallback },
             { "direction missing", Value(Dictionary { { s("sortType"), Value::integer(1) } }), fallback },
             { "not a dictionary", Value(s("name")), fallback },
         }) {
        EXPECT_EQ(store(test.stored), test.expected) << test.name;
    }
    // What save writes must pass the same checks in load.
    SearchResultSortCondition { true, SearchResultSortType::size }.save(defaults);
    EXPECT_EQ(SearchResultSortCondition::load(defaults), (SearchResultSortCondition { true, SearchResultSortType::size }));
}

TEST(SearchResultSortConditionTest, ArrangesByEachKey)
{
    // Alpha and alpha are equal when case is ignored and both have three comments, so they show
    // what happens to ties. gamma has no comments.
    const std::vector<QRVItem> items { item("1", "beta", 30, 1), item("2", "Alpha", 10, 3), item("3", "gamma", 20),
        item("4", "alpha", 40, 3) };
    struct Case {
        SearchResultSortType type;
        bool ascending;
        QStringList expected;
    };
    // Ties keep their input order in both directions, so descending is not simply ascending
    // reversed: Alpha stays before alpha in each name and comment case. Sizes 10, 20, 30, 40 give
    // Alpha, gamma, beta, alpha.
    for (const Case& test : std::vector<Case> {
             { SearchResultSortType::name, true, { s("Alpha"), s("alpha"), s("beta"), s("gamma") } },
             { SearchResultSortType::name, false, { s("gamma"), s("beta"), s("Alpha"), s("alpha") } },
             { SearchResultSortType::size, true, { s("Alpha"), s("gamma"), s("beta"), s("alpha") } },
             { SearchResultSortType::lastUpdate, false, { s("alpha"), s("beta"), s("gamma"), s("Alpha") } },
             // More comments first when ascending.
             { SearchResultSortType::comment, true, { s("Alpha"), s("alpha"), s("beta"), s("gamma") } },
             { SearchResultSortType::comment, false, { s("gamma"), s("beta"), s("Alpha"), s("alpha") } },
         }) {
        EXPECT_EQ(names(SearchResultSortCondition { test.ascending, test.type }.arranged(items)), test.expected)
            << static_cast<int>(test.type) << test.ascending;
    }
}

TEST_F(SearchResultsViewTest, FirstLaunchSortsByNameZToAAndStoresIt)
{
    // The capital C tells the comparisons apart: ignoring case gives C, b, a, while comparing
    // character codes downwards would give b, a, C.
    show("jpg", { item("1", "b.jpg"), item("2", "C.jpg"), item("3", "a.jpg") });
    EXPECT_EQ(names(view().arrangedItems()), (QStringList { s("C.jpg"), s("b.jpg"), s("a.jpg") }));
    EXPECT_EQ(view().sortButton()->text(), s("Sort by Name"));
    // The fallback is written back although nobody has chosen a sort yet.
    EXPECT_EQ(defaults->dictionary(SearchResultSortCondition::defaultsKey),
        (Dictionary { { s("sortType"), Value::integer(0) }, { s("ascending"), Value::boolean(false) } }));
    EXPECT_EQ(view().summaryTextField()->text(), s("Search result of \"jpg\" : 3"));
    // Stops the test here if there is no cell, since the next line dereferences it.
    ASSERT_NE(view().cellAtRow(0), nullptr);
    EXPECT_EQ(view().cellAtRow(0)->item()->name, s("C.jpg"));

    // Size keeps the direction; the menu is retitled for it.
    view().sortBy(SearchResultSortType::size);
    view().menuWillOpen(view().sortMenu());
    const auto& sort = view().sortMenuItems();
    EXPECT_EQ(sort.ascending->text(), s("Smallest Item on Top"));
    EXPECT_EQ(sort.descending->text(), s("Largest Item on Top"));
    EXPECT_TRUE(sort.descending->isChecked());
    EXPECT_TRUE(sort.size->isChecked());
    EXPECT_FALSE(sort.name->isChecked());
    view().sortBy(SearchResultSortType::comment);
    view().menuWillOpen(view().sortMenu());
    EXPECT_FALSE(sort.name->isChecked() || sort.size->isChecked() || sort.lastUpdate->isChecked());
    EXPECT_EQ(view().sortButton()->text(), s("Sort by Comment"));
    EXPECT_EQ(SearchResultSortCondition::load(*defaults), (SearchResultSortCondition { false, SearchResultSortType::comment }));
}

TEST_F(SearchResultsViewTest, SummaryAndOverlays)
{
    // Without a term the summary stays empty, even though there is a row to count.
    show("", { item("1", "a") });
    EXPECT_EQ(view().summaryTextField()->text(), s(""));
    show("none", {});
    EXPECT_TRUE(view().isEmptyViewShown());
    // The result is still empty here, so this shows that the loading view takes precedence over
    // the empty view.
    view().showLoadingView(true);
    EXPECT_TRUE(view().isLoadingViewShown());
    EXPECT_FALSE(view().isEmptyViewShown());
    view().showLoadingView(false);
    EXPECT_FALSE(view().isLoadingViewShown());
    show("a", { item("1", "a") });
    EXPECT_FALSE(view().isEmptyViewShown());
}

TEST_F(SearchResultsViewTest, ActionMenuFollowsTargetsAndPermissions)
{
    show("x", { item("1", "d"), item("2", "c", 0, 0, { .download = false }), item("3", "b", 0, 0, { .share = false }),
                  item("4", "a") });
    // Rows, descending by name: d, c (no download), b (no share), a.
    struct Case {
        const char* name;
        std::vector<int> selected;
        int clicked;
        QStringList visible;
    };
    // Targets are the selected rows plus the clicked one, where -1 means no click. Rows 2 and 3
    // are b and a, and b's missing share right reduces the menu to the denied entry. Rows 0, 3 and
    // 1 include c, whose missing download right does not do that; several targets leave only mail
    // and link.
    for (const Case& test : std::vector<Case> {
             { "nothing", {}, -1, {} },
             { "one item", { 0 }, -1,
                 { s("finder"), s("open"), s("parent"), s("separator"), s("mail"), s("metadata"), s("comment"), s("web"),
                     s("link") } },
             { "one item without download", { 1 }, -1, { s("mail"), s("metadata"), s("comment"), s("web"), s("link") } },
             { "two, one without share", { 2 }, 3, { s("denied") } },
             { "clicked row and two selected", { 0, 3 }, 1, { s("mail"), s("link") } },
         }) {
        QItemSelectionModel* selection = view().tableView()->selectionModel();
        selection->clearSelection();
        for (int row : test.selected) {
            // Written out because selectRows takes an initializer list, which cannot be made from
            // the vector of a case.
            selection->select(view().tableView()->model()->index(row, 0),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        view().setClickedRow(test.clicked);
        view().menuWillOpen(view().actionMenu());
        EXPECT_EQ(visibleEntries(), test.visible) << test.name;
    }
    // The clicked row joins the selection: three items, in row order.
    selectRows({ 0, 3 });
    view().setClickedRow(1);
    // Rows 0 and 3 with a click on 1 give d, c, a, not the order in which they were picked.
    view().perform(SearchResultItemAction::metadata);
    EXPECT_EQ(performed, QStringList { s("2:d,c,a") });
    // Without this reset row 1 would still count as a target and c would join a.
    view().setClickedRow(-1);
    selectRows({ 3 });
    view().perform(SearchResultItemAction::viewOnWeb);
    EXPECT_EQ(performed.last(), s("7:a"));
}

TEST_F(SearchResultsViewTest, DoubleClickOpensOnlyDownloadableItems)
{
    show("x", { item("1", "b"), item("2", "a", 0, 0, { .download = false }) });
    // Name descending puts b in row 0 and a, which may not be downloaded, in row 1.
    view().tableViewDoubleClick(0);
    EXPECT_EQ(performed, QStringList { s("3:b") });
    view().tableViewDoubleClick(1);
    // The alert arrives through the event loop, so it is waited for before its text is read.
    ASSERT_TRUE(processEventsUntil([&] { return alerts.shownAlerts().size() == 1; }));
    EXPECT_EQ(alerts.shownAlerts().front().alert.messageText,
        s("Unable to connect because selected project contains one or more non-permitted file(s)."));
    EXPECT_EQ(alerts.shownAlerts().front().window.data(), &sheetWindow);
    EXPECT_EQ(performed.size(), 1);

    // Without a delegate nothing is shown or performed.
    view().setDelegate(nullptr);
    view().tableViewDoubleClick(1);
    view().tableViewDoubleClick(0);
    // Lets queued work run first; otherwise the count would be compared before a late alert had
    // its chance to appear.
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_EQ(alerts.shownAlerts().size(), 1U);
    EXPECT_EQ(performed.size(), 1);
}

} // namespace
} // namespace tessra::classic_browser
