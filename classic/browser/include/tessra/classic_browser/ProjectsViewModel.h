#pragma once

#include <tessra/classic_browser/ProjectsUseCase.h>
#include <tessra/classic_records/QRVVolume.h>
#include <tessra/foundation/Relay.h>

#include <QAbstractItemModel>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QAbstractItemView;

namespace tessra::classic_browser {

// The root rows of the projects outline.
enum class ProjectTopLevelItem { myFolder = 0, allProjects = 1, quickAccess = 2 };

// One row for a volume. Two nodes are equal when their volumes' identifiers
// are (as numbers), so a node made in a later rebuild stands for the same row.
class ProjectOutlineViewNode {
public:
    explicit ProjectOutlineViewNode(classic_records::QRVVolume volume)
        : m_volume(std::move(volume))
    {
    }
    const classic_records::QRVVolume& volume() const { return m_volume; }
    bool operator==(const ProjectOutlineViewNode& other) const;
    QString description() const;

private:
    classic_records::QRVVolume m_volume;
};
using ProjectNodePointer = std::shared_ptr<const ProjectOutlineViewNode>;

// The model behind the projects outline: My Folder, All Projects and Quick
// Access built from the repository's filtered list, the selection as an
// event and the loading and reload outputs the view binds. Main thread.
class ProjectsViewModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum class LoadingState { initial, loading, completed };
    enum Role {
        // True for the All Projects and Quick Access headers.
        GroupRowRole = Qt::UserRole + 1,
        // "HeaderCell" or "NodeCell".
        CellIdentifierRole,
        // The image's name ("myfolder", "archive", "appprojecticon").
        ImageNameRole,
    };
    static constexpr int rowHeight = 30;

    explicit ProjectsViewModel(std::shared_ptr<ProjectsRepository> projectsRepository, QObject* parent = nullptr);

    const ProjectNodePointer& selectedNode() const { return m_selectedNode; }
    LoadingState loadingState() const { return m_loadingState; }
    void setLoadingState(LoadingState state) { m_loadingState = state; }
    ProjectsRepository& projectsRepository() const { return *m_projectsRepository; }
    const std::vector<ProjectTopLevelItem>& topLevelItems() const { return m_topLevelItems; }
    const ProjectNodePointer& myFolder() const { return m_myFolder; }
    const std::vector<ProjectNodePointer>& quickAccessProjects() const { return m_quickAccessProjects; }
    const std::vector<ProjectNodePointer>& allProjects() const { return m_allProjects; }

    // Rebuilds the rows from the repository's filtered list (a model reset).
    void updateNodes();

    // The index of a root row; invalid when it is not shown.
    QModelIndex indexOf(ProjectTopLevelItem item) const;
    std::optional<ProjectTopLevelItem> topLevelItem(const QModelIndex& index) const;
    ProjectNodePointer node(const QModelIndex& index) const;
    bool isItemExpandable(const QModelIndex& index) const { return index.isValid() && !index.parent().isValid(); }
    bool isGroupItem(const QModelIndex& index) const;
    bool shouldSelectItem(const QModelIndex& index) const;
    // The outline's selection changed: My Folder or a project becomes the
    // selected node and is emitted; a header, no selection or no view
    // changes nothing.
    void outlineViewSelectionDidChange(const QAbstractItemView* outlineView);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;

    foundation::EventRelay<ProjectNodePointer> selectedNodeDidChange;
    foundation::StateRelay<bool> shouldHideProgressIndicator { false };
    foundation::EventRelay<bool> shouldReloadDataAndExpandQuickAccess;

private:
    const std::vector<ProjectNodePointer>* children(ProjectTopLevelItem item) const;
    void updateTopLevelItems();

    ProjectNodePointer m_selectedNode;
    LoadingState m_loadingState = LoadingState::initial;
    std::shared_ptr<ProjectsRepository> m_projectsRepository;
    std::vector<ProjectTopLevelItem> m_topLevelItems;
    ProjectNodePointer m_myFolder;
    std::vector<ProjectNodePointer> m_quickAccessProjects;
    std::vector<ProjectNodePointer> m_allProjects;
};

} // namespace tessra::classic_browser
