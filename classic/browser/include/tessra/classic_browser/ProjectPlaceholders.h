#pragma once

#include <tessra/appkit/ViewController.h>
#include <tessra/classic_browser/ProjectsViewController.h>
#include <tessra/classic_browser/VolumeInfoViewController.h>
#include <tessra/classic_browser/VolumeUsersViewController.h>

#include <QPointer>
#include <QSplitter>
#include <QString>
#include <QWidget>

#include <memory>

namespace tessra::classic_browser {

// The container of the projects window's left split item. The layout embeds
// the projects pane through prepare(): a destination of the right class with
// the identifier "ProjectsViewController" is kept (as a child shown in this
// view); anything else is dropped.
class ProjectMasterPlaceholderViewController : public appkit::ViewController {
    Q_OBJECT
public:
    explicit ProjectMasterPlaceholderViewController(QObject* parent = nullptr);
    ProjectsViewController* projectsViewController() const { return m_projectsViewController; }
    void prepare(const QString& identifier, std::unique_ptr<appkit::ViewController> destination);

protected:
    void viewDidLoad() override;

private:
    QPointer<ProjectsViewController> m_projectsViewController;
};

// The right split item: the volume information pane over the member list.
class ProjectDetailPlaceholderViewController : public appkit::ViewController {
    Q_OBJECT
public:
    explicit ProjectDetailPlaceholderViewController(QObject* parent = nullptr);
    VolumeInfoViewController* volumeInfoViewController() const { return m_volumeInfoViewController; }
    VolumeUsersViewController* volumeUsersViewController() const { return m_volumeUsersViewController; }
    // The container the information pane is embedded in, which draws its lower edge.
    VolumeInfoPlaceholderView* volumeInfoPlaceholderView() const { return m_volumeInfoPlaceholderView; }
    // "VolumeInfoViewController" first, then "VolumeUsersViewController".
    void prepare(const QString& identifier, std::unique_ptr<appkit::ViewController> destination);

protected:
    void viewDidLoad() override;

private:
    QPointer<VolumeInfoViewController> m_volumeInfoViewController;
    QPointer<VolumeUsersViewController> m_volumeUsersViewController;
    QPointer<VolumeInfoPlaceholderView> m_volumeInfoPlaceholderView;
};

// The projects window's content: a splitter whose items are the child
// controllers in order.
class ProjectsSplitViewController : public appkit::ViewController {
    Q_OBJECT
public:
    explicit ProjectsSplitViewController(QObject* parent = nullptr);
    void addSplitViewItem(std::unique_ptr<appkit::ViewController> item);
    appkit::ViewController* splitViewItem(int index) const;
    QSplitter* splitView();

protected:
    std::unique_ptr<QWidget> loadView() override;

private:
    std::vector<QPointer<appkit::ViewController>> m_items;
};

// The bar above the member list: a 1-pixel line along its bottom edge.
class HeaderPlaceholderView : public QWidget {
    Q_OBJECT
public:
    explicit HeaderPlaceholderView(QWidget* parent = nullptr);
    static QRect lineRect(const QRect& bounds, const QRect& dirty) { return { 0, bounds.bottom(), dirty.width(), 1 }; }
    QColor gridColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tessra::classic_browser
