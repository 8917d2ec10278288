/*
 * Hosts the projects window's nested view controllers. A split view controller keeps its panes
 * side by side, and two placeholder controllers take in the child that prepare() is handed. There
 * the class and the identifier must both match before ownership moves to the parent; otherwise the
 * child is destroyed when the call returns. Once adopted, a child's view goes into a margin-free
 * vertical layout that is created on first use. A small header view paints its separator in the
 * style's grid colour.
 */
#include "tessra/classic_browser/ProjectPlaceholders.h"

#include "BrowserLog.h"

#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QVBoxLayout>
#include <QtDebug>

namespace tessra::classic_browser {

namespace {

// Creates the layout on the first call and returns the same one afterwards, so several embeds into
// one host stack up from top to bottom.
QLayout* stackedLayout(QWidget* host)
{
    if (host->layout() == nullptr) {
        auto* layout = new QVBoxLayout(host);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    return host->layout();
}

// Puts a view into the container's layout, below what is there.
void embed(appkit::ViewController& container, QWidget* view)
{
    stackedLayout(container.view())->addWidget(view);
}

void embed(appkit::ViewController& container, appkit::ViewController& child)
{
    embed(container, child.view());
}

} // namespace

ProjectMasterPlaceholderViewController::ProjectMasterPlaceholderViewController(QObject* parent)
    : ViewController(parent)
{
}

void ProjectMasterPlaceholderViewController::viewDidLoad()
{
    TESSRA_LOG_DEBUG(browserLogger(), "viewDidLoad()", QStringLiteral("ProjectsMasterViewController viewDidLoad()"));
}

void ProjectMasterPlaceholderViewController::prepare(
    const QString& identifier, std::unique_ptr<appkit::ViewController> destination)
{
    TESSRA_LOG_DEBUG(browserLogger(), "prepare(for:sender:)",
        QStringLiteral("ProjectsMasterViewController prepare(for:sender:) ") + identifier);
    // The cast only looks at the object, which destination still owns, so the early return below
    // frees it.
    auto* projects = dynamic_cast<ProjectsViewController*>(destination.get());
    if (projects == nullptr || identifier != QStringLiteral("ProjectsViewController")) {
        return;
    }
    // Stored before the move, as destination is empty once addChildViewController has taken it.
    m_projectsViewController = projects;
    addChildViewController(std::move(destination));
    embed(*this, *projects);
}

ProjectDetailPlaceholderViewController::ProjectDetailPlaceholderViewController(QObject* parent)
    : ViewController(parent)
{
}

void ProjectDetailPlaceholderViewController::viewDidLoad()
{
    qInfo("ProjectDetailPlaceholderViewController viewDidLoad()");
}

void ProjectDetailPlaceholderViewController::prepare(
    const QString& identifier, std::unique_ptr<appkit::ViewController> destination)
{
    qInfo("ProjectDetailPlaceholderViewController prepare(for:sender:) %s", qUtf8Printable(identifier));
    // Stays null unless class and identifier agree on one of the two known children; ownership is
    // then not taken.
    appkit::ViewController* kept = nullptr;
    if (auto* info = dynamic_cast<VolumeInfoViewController*>(destination.get());
        info != nullptr && identifier == QStringLiteral("VolumeInfoViewController")) {
        m_volumeInfoViewController = info;
        kept = info;
    } else if (auto* users = dynamic_cast<VolumeUsersViewController*>(destination.get());
               users != nullptr && identifier == QStringLiteral("VolumeUsersViewController")) {
        m_volumeUsersViewController = users;
        kept = users;
    }
    if (kept == nullptr) {
        return;
    }
    addChildViewController(std::move(destination));
    // The info view gets a placeholder view of its own around it, while the users view goes
    // straight into the container.
    if (kept == m_volumeInfoViewController) {
        m_volumeInfoPlaceholderView = new VolumeInfoPlaceholderView;
        stackedLayout(m_volumeInfoPlaceholderView)->addWidget(kept->view());
        embed(*this, m_volumeInfoPlaceholderView.data());
    } else {
        embed(*this, *kept);
    }
}

ProjectsSplitViewController::ProjectsSplitViewController(QObject* parent)
    : ViewController(parent)
{
}

std::unique_ptr<QWidget> ProjectsSplitViewController::loadView()
{
    auto splitter = std::make_unique<QSplitter>(Qt::Horizontal);
    splitter->setChildrenCollapsible(true);
    return splitter;
}

// The cast holds because loadView() builds the view as a QSplitter; change both together.
QSplitter* ProjectsSplitViewController::splitView() { return static_cast<QSplitter*>(view()); }

void ProjectsSplitViewController::addSplitViewItem(std::unique_ptr<appkit::ViewController> item)
{
    // The raw pointer is taken first, because item is null after the move and the pane is still
    // needed for m_items and the splitter.
    appkit::ViewController* added = item.get();
    addChildViewController(std::move(item));
    m_items.emplace_back(added);
    splitView()->addWidget(added->view());
}

appkit::ViewController* ProjectsSplitViewController::splitViewItem(int index) const
{
    // With two panes, 0 and 1 are valid; -1 and 2 give null.
    if (index < 0 || static_cast<std::size_t>(index) >= m_items.size()) {
        return nullptr;
    }
    return m_items[static_cast<std::size_t>(index)].data();
}

HeaderPlaceholderView::HeaderPlaceholderView(QWidget* parent)
    : QWidget(parent)
{
}

QColor HeaderPlaceholderView::gridColor() const
{
    // The option carries this widget's palette and state to the style, whose hint comes back as an
    // int holding the colour's RGBA bits.
    QStyleOption option;
    option.initFrom(this);
    return QColor::fromRgba(static_cast<QRgb>(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this)));
}

void HeaderPlaceholderView::paintEvent(QPaintEvent* event)
{
    // The base class paints first, so that the line ends up on top.
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.setClipRect(event->rect());
    painter.fillRect(lineRect(rect(), event->rect()), gridColor());
}

} // namespace tessra::classic_browser
