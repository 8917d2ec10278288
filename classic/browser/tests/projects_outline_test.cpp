/*
 * Checks the projects outline at two levels: the model that turns a repository's volumes into
 * headers with child rows, and the controller that connects it to a filter field, a loading
 * indicator and an outline view. Model tests fill the repository, call updateNodes and read the
 * rows back. Pane tests share a fixture that acts as the controller's delegate and records which
 * volumes were selected or opened. They must finish the simulated loading first, because that is
 * what builds the rows and enables the filter.
 */
#include "BrowserFixture.h"

#include "tessra/classic_browser/ProjectsViewController.h"
#include "tessra/classic_browser/ProjectsViewModel.h"

#include <QItemSelectionModel>
#include <QTest>

namespace tessra::classic_browser {
namespace {

using namespace testing;
using classic_records::QRVVolume;
using classic_records::QRVVolumePermissions;
using foundation::Number;

// Permissions are always filled in, with download allowed, so callers can change that flag without
// checking the optional. Type 1 gives an ordinary project; passing 2 gives the row the archive
// image.
QRVVolume project(qint64 id, const char* name, bool quickAccess = false, qint64 type = 1)
{
    QRVVolume volume;
    volume.identifier = Number::integer(id);
    volume.name = s(name);
    volume.nameWithoutPrefix = s(name);
    volume.quickAccess = quickAccess;
    volume.volumeType = Number::integer(type);
    QRVVolumePermissions permissions;
    permissions.canDownload = true;
    volume.myPermissions = permissions;
    return volume;
}

QRVVolume home()
{
    QRVVolume volume;
    volume.identifier = Number::integer(1);
    volume.name = s("alice-home");
    volume.homeVolume = true;
    volume.volumeType = Number::integer(0);
    return volume;
}

// Flattens the two levels into one string per top-level row, such as "All Projects: Plans,
// Budget". A row without children gives just its title, as "My Folder" does.
QStringList rows(const ProjectsViewModel& model)
{
    QStringList shown;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex header = model.index(row, 0);
        QString line = model.data(header).toString();
        for (int child = 0; child < model.rowCount(header); ++child) {
            line += (child == 0 ? s(": ") : s(", ")) + model.data(model.index(child, 0, header)).toString();
        }
        shown.append(line);
    }
    return shown;
}

TEST(ProjectsOutlineTest, RowsFollowTheFilteredList)
{
    struct Case {
        const char* name;
        std::vector<QRVVolume> volumes;
        const char* filter;
        QStringList expected;
    };
    // The personal folder shows a fixed title, yet the filter drops it when its volume does not
    // match: "pla" keeps Plans, despite the capital, but not alice-home. Headers with nothing
    // under them are left out, so without quick-access projects there is no Quick Access row.
    const std::vector<Case> cases {
        { "home, projects, quick access", { home(), project(2, "Plans", true), project(3, "Budget") }, "",
            { s("My Folder"), s("All Projects: Plans, Budget"), s("Quick Access: Plans") } },
        { "no personal folder", { project(2, "Plans", true), project(3, "Budget") }, "",
            { s("All Projects: Plans, Budget"), s("Quick Access: Plans") } },
        { "filter matching nothing", { home(), project(2, "Plans", true) }, "zzz", {} },
        { "filter leaving out My Folder", { home(), project(2, "Plans"), project(3, "Budget") }, "pla",
            { s("All Projects: Plans") } },
        { "empty list", {}, "", {} },
    };
    for (const Case& test : cases) {
        auto repository = std::make_shared<ProjectsRepository>();
        ProjectsViewModel model(repository);
        repository->setVolumes(test.volumes);
        repository->setFilterString(s(test.filter));
        // The rows are built from the repository here, after both the volumes and the filter are
        // in place.
        model.updateNodes();
        EXPECT_EQ(rows(model), test.expected) << test.name;
    }
}

TEST(ProjectsOutlineTest, HeadersAreGroupRowsThatCannotBeSelected)
{
    auto repository = std::make_shared<ProjectsRepository>();
    ProjectsViewModel model(repository);
    repository->setVolumes({ home(), project(2, "Plans", true), project(3, "Vault", false, 2) });
    model.updateNodes();
    const QModelIndex myFolder = model.indexOf(ProjectTopLevelItem::myFolder);
    const QModelIndex all = model.indexOf(ProjectTopLevelItem::allProjects);
    const QModelIndex quick = model.indexOf(ProjectTopLevelItem::quickAccess);
    const QModelIndex plans = model.index(0, 0, all);
    const QModelIndex vault = model.index(1, 0, all);
    struct Case {
        const char* name;
        QModelIndex index;
        bool group;
        bool selectable;
        bool expandable;
        const char* cell;
        const char* image;
    };
    // My Folder sits at the top level but behaves like a project row: selectable, not a group, and
    // drawn with the node cell. It still reports itself expandable, although it has no children.
    for (const Case& test : std::vector<Case> {
             { "My Folder", myFolder, false, true, true, "NodeCell", "myfolder" },
             { "All Projects", all, true, false, true, "HeaderCell", "" },
             { "Quick Access", quick, true, false, true, "HeaderCell", "" },
             { "project", plans, false, true, false, "NodeCell", "appprojecticon" },
             { "archive", vault, false, true, false, "NodeCell", "archive" },
         }) {
        EXPECT_EQ(model.isGroupItem(test.index), test.group) << test.name;
        EXPECT_EQ(model.flags(test.index).testFlag(Qt::ItemIsSelectable), test.selectable) << test.name;
        EXPECT_EQ(model.isItemExpandable(test.index), test.expandable) << test.name;
        EXPECT_EQ(model.data(test.index, ProjectsViewModel::CellIdentifierRole).toString(), s(test.cell)) << test.name;
        EXPECT_EQ(model.data(test.index, ProjectsViewModel::ImageNameRole).toString(), s(test.image)) << test.name;
        EXPECT_EQ(model.data(test.index, Qt::SizeHintRole).toSize().height(), 30) << test.name;
    }
    EXPECT_FALSE(model.data(plans, Qt::DecorationRole).value<QIcon>().isNull());

    // A rebuild makes new nodes that stand for the same rows.
    const ProjectNodePointer before = model.node(plans);
    model.updateNodes();
    // The index is looked up again because Qt model indexes should not be kept across a rebuild.
    const ProjectNodePointer after = model.node(model.index(0, 0, model.indexOf(ProjectTopLevelItem::allProjects)));
    EXPECT_NE(before.get(), after.get());
    EXPECT_EQ(*before, *after);
    // Plans and Vault must differ, which shows that the equality above compares what the nodes
    // stand for and does not accept just any pair.
    EXPECT_FALSE(*before == *model.node(model.index(1, 0, model.indexOf(ProjectTopLevelItem::allProjects))));
}

class ProjectsPaneTest : public ::testing::Test, public QObject, public ProjectsViewControllerDelegate {
protected:
    void SetUp() override
    {
        // Under All Projects this gives Plans at row 0, Budget at row 1 and Locked at row 2; the
        // tests below rely on these positions. No nodes are built yet, so the fixture starts in
        // the loading stage.
        repository->setVolumes({ home(), project(2, "Plans", true), project(3, "Budget"), noDownload() });
        controller.setViewModel(model);
        controller.view()->resize(300, 400);
        controller.setDelegate(this);
        controller.bindLoadingIndicator();
        controller.bindOutlineView();
    }

    static QRVVolume noDownload()
    {
        QRVVolume volume = project(4, "Locked");
        volume.myPermissions->canDownload = false;
        return volume;
    }

    // A volume without a name is recorded as "?", so the call still shows up in the list.
    void didSelectVolume(const QRVVolume& volume) override { selected.append(volume.name.value_or(s("?"))); }
    void didDoubleClickVolume(const QRVVolume& volume) override { opened.append(volume.name.value_or(s("?"))); }

    // What the window does when a fetch ends.
    void finishLoading()
    {
        // The order matters: filter edits are ignored while the state is loading, and the nodes
        // must exist before the last signal asks the view to reload and expand Quick Access.
        model->setLoadingState(ProjectsViewModel::LoadingState::completed);
        model->shouldHideProgressIndicator.accept(true);
        model->updateNodes();
        model->shouldReloadDataAndExpandQuickAccess.accept(true);
    }

    void select(const QModelIndex& index)
    {
        // Replaces the whole selection through the selection model, without mouse events and
        // without moving the current index.
        controller.outlineView()->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    }

    // Members are initialised in declaration order, so the repository has to come before the model
    // built on it.
    std::shared_ptr<ProjectsRepository> repository = std::make_shared<ProjectsRepository>();
    std::shared_ptr<ProjectsViewModel> model = std::make_shared<ProjectsViewModel>(repository);
    ProjectsViewController controller;
    QStringList selected;
    QStringList opened;
};

TEST_F(ProjectsPaneTest, FilterWorksOnlyOnceLoadedAndReloadsWithoutExpanding)
{
    QLineEdit* field = controller.filterTextField();
    EXPECT_EQ(field->placeholderText(), s("Filter"));
    EXPECT_TRUE(controller.isLoadingViewShown());
    EXPECT_FALSE(field->isEnabled());
    EXPECT_EQ(controller.loadingView()->messageLabel()->text(), s("Loading..."));

    // A change that arrives while loading is ignored.
    model->setLoadingState(ProjectsViewModel::LoadingState::loading);
    // The field is disabled during loading and would not take the keys. Enabling it by hand shows
    // that the loading state itself blocks the filter.
    field->setEnabled(true);
    QTest::keyClicks(field, s("bud"));
    EXPECT_EQ(repository->filterString(), s(""));
    // Removes the ignored text while still loading; otherwise the later typing would produce
    // "budbud".
    field->clear();

    finishLoading();
    EXPECT_FALSE(controller.isLoadingViewShown());
    EXPECT_TRUE(field->isEnabled());
    const QModelIndex quick = model->indexOf(ProjectTopLevelItem::quickAccess);
    EXPECT_TRUE(controller.outlineView()->isExpanded(quick));
    EXPECT_FALSE(controller.outlineView()->isExpanded(model->indexOf(ProjectTopLevelItem::allProjects)));

    QTest::keyClicks(field, s("bud"));
    EXPECT_EQ(repository->filterString(), s("bud"));
    // The edit alone rebuilds the rows, with no updateNodes call here. Only Budget contains "bud",
    // so My Folder and Quick Access disappear.
    EXPECT_EQ(rows(*model), QStringList { s("All Projects: Budget") });
    // One backspace per typed character, from "bud" down to an empty filter, which brings back all
    // three top-level rows.
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(field, Qt::Key_Backspace);
    }
    EXPECT_EQ(rows(*model).size(), 3);
    // Quick Access was open before filtering; it returns collapsed, since a reload caused by the
    // filter does not expand it.
    EXPECT_FALSE(controller.outlineView()->isExpanded(model->indexOf(ProjectTopLevelItem::quickAccess)));

    // Another field's edits do not reach the filter.
    QLineEdit other;
    QTest::keyClicks(&other, s("zzz"));
    EXPECT_EQ(rows(*model).size(), 3);
}

TEST_F(ProjectsPaneTest, SelectionAndDoubleClick)
{
    finishLoading();
    const QModelIndex all = model->indexOf(ProjectTopLevelItem::allProjects);
    select(all); // a header: nothing
    EXPECT_TRUE(selected.isEmpty());
    EXPECT_FALSE(model->selectedNode());
    // Called directly, so it acts on the node the model holds as selected. There is none yet, and
    // nothing opens.
    controller.outlineViewDoubleClick();
    EXPECT_TRUE(opened.isEmpty());

    struct Case {
        const char* name;
        QModelIndex index;
        const char* opened; // empty: nothing asked
    };
    for (const Case& test : std::vector<Case> {
             { "My Folder", model->indexOf(ProjectTopLevelItem::myFolder), "alice-home" },
             { "downloadable project", model->index(0, 0, all), "Plans" },
             { "no download permission", model->index(2, 0, all), "" },
         }) {
        // Selections keep adding up across the cases, but openings are cleared so that each case
        // sees only its own double click.
        opened.clear();
        select(test.index);
        controller.outlineViewDoubleClick();
        // An empty expected name starts with the terminating zero and stands for an empty list.
        EXPECT_EQ(opened, *test.opened ? QStringList { s(test.opened) } : QStringList {}) << test.name;
    }
    // Locked is reported as selected although it did not open: the download permission limits
    // opening, not selecting. The header selected at the start added nothing.
    EXPECT_EQ(selected, (QStringList { s("alice-home"), s("Plans"), s("Locked") }));

    // Clearing the selection keeps the node; a double click on a header acts on it.
    controller.outlineView()->selectionModel()->clearSelection();
    EXPECT_EQ(model->selectedNode()->volume().name, s("Locked"));
    // Budget becomes the kept node, and selecting the header afterwards does not replace it, so
    // the double click opens Budget.
    select(model->index(1, 0, all));
    select(all);
    opened.clear();
    controller.outlineViewDoubleClick();
    EXPECT_EQ(opened, QStringList { s("Budget") });
    controller.outlineView()->selectionModel()->clearSelection();
    // A project without permissions at all is not opened.
    QRVVolume bare = project(9, "Bare");
    // An absent permissions value is a separate case from Locked, whose permissions exist but deny
    // the download.
    bare.myPermissions.reset();
    // The list now holds a single project, so row 0 under All Projects is Bare.
    repository->setVolumes({ bare });
    model->updateNodes();
    select(model->index(0, 0, model->indexOf(ProjectTopLevelItem::allProjects)));
    opened.clear();
    controller.outlineViewDoubleClick();
    // An empty list also shows that the earlier node, Budget, is no longer the one acted on.
    EXPECT_TRUE(opened.isEmpty());
}

} // namespace
} // namespace tessra::classic_browser
