/*
 * Presents the repository's filtered volumes as a tree of two levels for a Qt item view. The top
 * level has up to three rows: the home folder, which is a volume itself, and the headers for all
 * projects and quick access, whose children are volumes. An index stores no pointer, just its row
 * and an id naming the header it belongs to. The repository does not notify the model, so
 * updateNodes() must follow each change of list or filter. Selections are turned into nodes,
 * remembered and published to subscribers.
 */
#include "tessra/classic_browser/ProjectsViewModel.h"

#include "BrowserLog.h"
#include "ProjectsResources.h"

#include <tessra/classic_controls/QRVImageProcessing.h>
#include <tessra/classic_texts/LocalizedStrings.h>

#include <QAbstractItemView>
#include <QFont>
#include <QItemSelectionModel>
#include <QSize>

namespace tessra::classic_browser {

using classic_records::QRVVolume;
namespace L = classic_texts::LocalizedStrings;

namespace {

// Child rows carry their header in the internal id; root rows carry 0.
constexpr quintptr rootId = 0;
// The added 1 keeps a header of value 0 apart from rootId. A header of value 2 gives its children
// the id 3, and node() and parent() subtract 1 to get back to 2.
quintptr childId(ProjectTopLevelItem header) { return 1 + static_cast<quintptr>(header); }

} // namespace

// Compares identifiers alone: two nodes for the same volume are equal even if their names differ,
// and so are two nodes that both lack an identifier.
bool ProjectOutlineViewNode::operator==(const ProjectOutlineViewNode& other) const
{
    return m_volume.identifier.has_value() == other.m_volume.identifier.has_value()
        && (!m_volume.identifier || *m_volume.identifier == *other.m_volume.identifier);
}

QString ProjectOutlineViewNode::description() const
{
    return QStringLiteral("<ProjectOutlineViewNode :{ %1, %2 }>")
        .arg(m_volume.identifier ? m_volume.identifier->description() : QStringLiteral("(null)"),
            m_volume.displayName().value_or(QStringLiteral("(null)")));
}

ProjectsViewModel::ProjectsViewModel(std::shared_ptr<ProjectsRepository> projectsRepository, QObject* parent)
    : QAbstractItemModel(parent)
    , m_projectsRepository(std::move(projectsRepository))
{
    Q_ASSERT(m_projectsRepository);
    ensureProjectsResources();
}

void ProjectsViewModel::updateNodes()
{
    // The reset makes attached views drop their indexes, and with them selection and expansion.
    // m_selectedNode is not touched and keeps its old node alive.
    beginResetModel();
    const std::vector<QRVVolume>& list = m_projectsRepository->filtered();
    // The home volume is recognised at the front of the list and nowhere else, so whoever fills
    // the repository must put it there.
    m_myFolder = (!list.empty() && list.front().homeVolume) ? std::make_shared<ProjectOutlineViewNode>(list.front())
                                                             : nullptr;
    m_quickAccessProjects.clear();
    m_allProjects.clear();
    // A volume can get two nodes. From home, A (quick access) and B come home as the folder, A and
    // B under all projects, and A again, as a separate node, under quick access.
    for (const QRVVolume& volume : list) {
        if (volume.quickAccess) {
            m_quickAccessProjects.push_back(std::make_shared<ProjectOutlineViewNode>(volume));
        }
        if (!volume.homeVolume) {
            m_allProjects.push_back(std::make_shared<ProjectOutlineViewNode>(volume));
        }
    }
    updateTopLevelItems();
    endResetModel();
}

// Groups without volumes get no row, so a row number says nothing fixed about the item: all
// projects is row 1 below a home folder and row 0 without one. Use indexOf() to find a row.
void ProjectsViewModel::updateTopLevelItems()
{
    m_topLevelItems.clear();
    if (m_myFolder) {
        m_topLevelItems.push_back(ProjectTopLevelItem::myFolder);
    }
    if (!m_allProjects.empty()) {
        m_topLevelItems.push_back(ProjectTopLevelItem::allProjects);
    }
    if (!m_quickAccessProjects.empty()) {
        m_topLevelItems.push_back(ProjectTopLevelItem::quickAccess);
    }
}

// Null, not an empty list, for the home folder, which is a leaf.
const std::vector<ProjectNodePointer>* ProjectsViewModel::children(ProjectTopLevelItem item) const
{
    switch (item) {
    case ProjectTopLevelItem::allProjects:
        return &m_allProjects;
    case ProjectTopLevelItem::quickAccess:
        return &m_quickAccessProjects;
    case ProjectTopLevelItem::myFolder:
        break;
    }
    return nullptr;
}

QModelIndex ProjectsViewModel::indexOf(ProjectTopLevelItem item) const
{
    for (std::size_t row = 0; row < m_topLevelItems.size(); ++row) {
        if (m_topLevelItems[row] == item) {
            return createIndex(static_cast<int>(row), 0, rootId);
        }
    }
    return {};
}

// Child rows fail the id test and give nullopt, which is how the other methods tell them from
// top-level rows.
std::optional<ProjectTopLevelItem> ProjectsViewModel::topLevelItem(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != this || index.internalId() != rootId || index.row() < 0
        || static_cast<std::size_t>(index.row()) >= m_topLevelItems.size()) {
        return std::nullopt;
    }
    return m_topLevelItems[static_cast<std::size_t>(index.row())];
}

ProjectNodePointer ProjectsViewModel::node(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != this) {
        return nullptr;
    }
    if (index.internalId() == rootId) {
        const auto item = topLevelItem(index);
        // Of the top-level rows only the home folder stands for a volume; the two headers give
        // null.
        return item == ProjectTopLevelItem::myFolder ? m_myFolder : nullptr;
    }
    // Reverses childId(); the row then counts within that header's own list.
    const auto* list = children(static_cast<ProjectTopLevelItem>(index.internalId() - 1));
    if (list == nullptr || index.row() < 0 || static_cast<std::size_t>(index.row()) >= list->size()) {
        return nullptr;
    }
    return (*list)[static_cast<std::size_t>(index.row())];
}

bool ProjectsViewModel::isGroupItem(const QModelIndex& index) const
{
    const auto item = topLevelItem(index);
    return item == ProjectTopLevelItem::allProjects || item == ProjectTopLevelItem::quickAccess;
}

bool ProjectsViewModel::shouldSelectItem(const QModelIndex& index) const
{
    return index.isValid() && !isGroupItem(index) && node(index) != nullptr;
}

void ProjectsViewModel::outlineViewSelectionDidChange(const QAbstractItemView* outlineView)
{
    // A view has no selection model until a model is set on it.
    if (outlineView == nullptr || outlineView->selectionModel() == nullptr) {
        return;
    }
    const QModelIndexList selected = outlineView->selectionModel()->selectedIndexes();
    // An emptied selection is ignored, so the last chosen node remains the selected one.
    if (selected.isEmpty()) {
        return;
    }
    ProjectNodePointer chosen = node(selected.front());
    if (!chosen) {
        return;
    }
    TESSRA_LOG_DEBUG(browserLogger(), "outlineViewSelectionDidChange(_:)", QStringLiteral("node: ") + chosen->description());
    // Stored before it is published, so a subscriber that asks for selectedNode() already gets the
    // new node.
    m_selectedNode = chosen;
    selectedNodeDidChange.accept(chosen);
}

int ProjectsViewModel::rowCount(const QModelIndex& parent) const
{
    // An invalid parent is Qt's way of naming the invisible root above the top-level rows.
    if (!parent.isValid()) {
        return static_cast<int>(m_topLevelItems.size());
    }
    if (parent.column() > 0) {
        return 0;
    }
    // Volume rows have no top-level item and the home folder has no list, so both report 0
    // children.
    const auto item = topLevelItem(parent);
    const auto* list = item ? children(*item) : nullptr;
    return list != nullptr ? static_cast<int>(list->size()) : 0;
}

int ProjectsViewModel::columnCount(const QModelIndex&) const { return 1; }

bool ProjectsViewModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

QModelIndex ProjectsViewModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0 || row >= rowCount(parent)) {
        return {};
    }
    if (!parent.isValid()) {
        return createIndex(row, 0, rootId);
    }
    // The dereference holds because the row check above has passed: rowCount() is above 0 for a
    // valid parent only if that parent is a top-level item.
    return createIndex(row, 0, childId(*topLevelItem(parent)));
}

// Top-level rows have no parent. For a volume the header's row is looked up anew, since it depends
// on which groups are present.
QModelIndex ProjectsViewModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == rootId) {
        return {};
    }
    return indexOf(static_cast<ProjectTopLevelItem>(child.internalId() - 1));
}

Qt::ItemFlags ProjectsViewModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    // Headers are enabled as well, so that they can be expanded, but they cannot be selected.
    Qt::ItemFlags flags = Qt::ItemIsEnabled;
    if (shouldSelectItem(index)) {
        flags |= Qt::ItemIsSelectable;
    }
    return flags;
}

QVariant ProjectsViewModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) {
        return {};
    }
    const auto header = topLevelItem(index);
    const bool group = header == ProjectTopLevelItem::allProjects || header == ProjectTopLevelItem::quickAccess;
    // This role and the next two are answered before any node is looked up, as they apply to
    // headers and volumes alike. The width of -1 sets no width of its own.
    if (role == Qt::SizeHintRole) {
        return QSize(-1, rowHeight);
    }
    if (role == GroupRowRole) {
        return group;
    }
    if (role == CellIdentifierRole) {
        return group ? QStringLiteral("HeaderCell") : QStringLiteral("NodeCell");
    }
    if (group) {
        if (role == Qt::DisplayRole) {
            return header == ProjectTopLevelItem::allProjects ? L::projectLabelAllProjects() : L::projectLabelQuickAccess();
        }
        if (role == Qt::FontRole) {
            QFont font;
            font.setBold(true);
            return font;
        }
        return {};
    }
    const ProjectNodePointer shown = node(index);
    if (!shown) {
        return {};
    }
    // False for the same home volume when it is listed under quick access, since header is empty
    // for child rows; there it is shown by its display name and an ordinary icon.
    const bool myFolder = header == ProjectTopLevelItem::myFolder;
    // Checked in this order: the home folder, then a volume type of 2, then the rest. A type of 3
    // or a missing type therefore ends at "appprojecticon".
    const QString imageName = myFolder                                                   ? QStringLiteral("myfolder")
        : shown->volume().volumeType && shown->volume().volumeType->toInt64() == 2 ? QStringLiteral("archive")
                                                                                     : QStringLiteral("appprojecticon");
    switch (role) {
    case Qt::DisplayRole:
        return myFolder ? L::projectLabelHomeFolder() : shown->volume().displayName().value_or(QString());
    case ImageNameRole:
        return imageName;
    case Qt::DecorationRole: {
        // Tinted like text, as a template image.
        QIcon icon = classic_controls::imageNamed(imageName);
        icon.setIsMask(true);
        return icon;
    }
    default:
        return {};
    }
}

} // namespace tessra::classic_browser
