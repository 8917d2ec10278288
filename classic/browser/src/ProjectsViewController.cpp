/*
 * Shows the volumes as a tree with a filter field above it and a loading view over both, and
 * connects these to the view model. An edit sets the repository's filter and has the model rebuild
 * its nodes. A selection passes through the model, which publishes the chosen node, and from there
 * to the delegate; a double click reads that node and reports it if it may be opened. The view
 * model has to be set before the two bind methods are called, as they do nothing without one.
 */
#include "tessra/classic_browser/ProjectsViewController.h"

#include <tessra/classic_browser/DrawnViews.h>
#include <tessra/classic_texts/LocalizedStrings.h>

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QVBoxLayout>

namespace tessra::classic_browser {

namespace L = classic_texts::LocalizedStrings;

ProjectsViewController::ProjectsViewController(QObject* parent)
    : ViewController(parent)
{
}

ProjectsViewController::~ProjectsViewController()
{
    // The subscriptions end before the views they reach.
    m_disposeBag.dispose();
}

// The widgets are children of the returned view, which owns them; the members only refer to them.
std::unique_ptr<QWidget> ProjectsViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(view.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_filterTextField = new QLineEdit(view.get());
    layout->addWidget(m_filterTextField);
    m_outlineView = new VolumeOutlineView(view.get());
    m_outlineView->setHeaderHidden(true);
    // Fits the model, which gives the same size hint for every row.
    m_outlineView->setUniformRowHeights(true);
    // A double click is answered by outlineViewDoubleClick() instead.
    m_outlineView->setExpandsOnDoubleClick(false);
    m_outlineView->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(m_outlineView, 1);
    m_loadingView = new classic_controls::QRVLoadingView(view.get());
    m_loadingView->setupConstraintsOnView(*view);
    m_loadingView->hide();
    return view;
}

void ProjectsViewController::viewDidLoad()
{
    // QLineEdit::textEdited reports the user's edits but not setText(), so text set from code does
    // not start the filter.
    m_filterTextField->setText(QString());
    m_filterTextField->setPlaceholderText(L::projectPlaceholderFilter());
    m_filterTextField->setFrame(true);
    // One signal per edit: the filter is live.
    m_notifToken = QObject::connect(m_filterTextField, &QLineEdit::textEdited, this,
        [this, field = m_filterTextField] { filterTextDidChange(field); });
}

void ProjectsViewController::filterTextDidChange(QLineEdit* sender)
{
    if (!m_viewModel || m_viewModel->loadingState() != ProjectsViewModel::LoadingState::completed
        || sender != m_filterTextField) {
        return;
    }
    // The order matters: updateNodes() reads the filtered list that setFilterString() has just
    // made. The false sent last asks for no expansion of the quick access group.
    m_viewModel->projectsRepository().setFilterString(m_filterTextField->text());
    m_viewModel->updateNodes();
    m_viewModel->shouldReloadDataAndExpandQuickAccess.accept(false);
}

void ProjectsViewController::bindLoadingIndicator()
{
    if (!m_viewModel) {
        return;
    }
    // Called for its effect: the widgets used in the subscription come from loadView().
    view();
    QPointer<ProjectsViewController> weak(this);
    m_disposeBag.insert(m_viewModel->shouldHideProgressIndicator.subscribe([weak](bool hide) {
        if (weak.isNull() || weak->m_loadingView.isNull()) {
            return;
        }
        // The signal is phrased as hiding, so false shows the loading view. It is raised above its
        // siblings, and the field is disabled because filterTextDidChange() ignores edits until
        // loading has completed.
        if (!hide) {
            weak->m_loadingView->messageLabel()->setText(L::projectLabelLoadingUserInfo());
            weak->m_loadingView->setAnimated(true);
            weak->m_loadingView->show();
            weak->m_loadingView->raise();
            weak->m_filterTextField->setEnabled(false);
        } else {
            weak->m_loadingView->setAnimated(false);
            weak->m_loadingView->hide();
            weak->m_filterTextField->setEnabled(true);
        }
    }));
}

void ProjectsViewController::bindOutlineView()
{
    if (!m_viewModel) {
        return;
    }
    view();
    // The model goes first: setModel() gives the view a new selection model, and a connection made
    // earlier would stay with the old one. Each call of this method adds its connections and
    // subscriptions anew.
    m_outlineView->setModel(m_viewModel.get());
    QObject::connect(m_outlineView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        [this] { m_viewModel->outlineViewSelectionDidChange(m_outlineView); });
    QObject::connect(m_outlineView, &QTreeView::doubleClicked, this, [this] { outlineViewDoubleClick(); });
    QPointer<ProjectsViewController> weak(this);
    m_disposeBag.insert(m_viewModel->shouldReloadDataAndExpandQuickAccess.subscribe([weak](bool expand) {
        if (weak.isNull() || weak->m_outlineView.isNull()) {
            return;
        }
        // The model has reset itself; only the expansion is the view's.
        if (expand) {
            // Animation is switched off for the recursive expansion, then put back to what it was.
            // Without quick access volumes the group has no row, the index is invalid and nothing
            // expands.
            const bool animated = weak->m_outlineView->isAnimated();
            weak->m_outlineView->setAnimated(false);
            const QModelIndex quickAccess = weak->m_viewModel->indexOf(ProjectTopLevelItem::quickAccess);
            if (quickAccess.isValid()) {
                weak->m_outlineView->expandRecursively(quickAccess);
            }
            weak->m_outlineView->setAnimated(animated);
        }
    }));
    m_disposeBag.insert(m_viewModel->selectedNodeDidChange.subscribe([weak](const ProjectNodePointer& node) {
        if (weak.isNull() || !node) {
            return;
        }
        // The delegate is looked up at each event, so one set or removed after binding is
        // respected.
        if (auto* delegate = weak->delegate()) {
            delegate->didSelectVolume(node->volume());
        }
    }));
}

void ProjectsViewController::focusToFilterTextField()
{
    view();
    m_filterTextField->setFocus(Qt::OtherFocusReason);
}

void ProjectsViewController::outlineViewDoubleClick()
{
    if (!m_viewModel) {
        return;
    }
    const ProjectNodePointer& node = m_viewModel->selectedNode();
    if (!node) {
        return;
    }
    const classic_records::QRVVolume& volume = node->volume();
    // The home volume opens whatever its permissions say. Any other needs permissions that are
    // present and include canDownload; absent ones count as a refusal.
    const bool openable = volume.homeVolume || (volume.myPermissions && volume.myPermissions->canDownload);
    if (!openable) {
        return;
    }
    if (auto* delegate = this->delegate()) {
        delegate->didDoubleClickVolume(volume);
    }
}

bool ProjectsViewController::isLoadingViewShown() const
{
    // Asks isHidden() rather than isVisible(), so the answer does not depend on whether the window
    // itself is on screen.
    return !m_loadingView.isNull() && !m_loadingView->isHidden();
}

ProjectsViewControllerDelegate* ProjectsViewController::delegate() const
{
    // Null when no delegate is set, and also when the object set does not implement the interface;
    // callers must check.
    return dynamic_cast<ProjectsViewControllerDelegate*>(m_delegate.data());
}

} // namespace tessra::classic_browser
