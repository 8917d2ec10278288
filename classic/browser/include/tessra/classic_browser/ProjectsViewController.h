#pragma once

#include <tessra/appkit/ViewController.h>
#include <tessra/classic_browser/ProjectsViewModel.h>
#include <tessra/classic_controls/SmallViews.h>
#include <tessra/foundation/Relay.h>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTreeView>

#include <memory>

namespace tessra::classic_browser {

class ProjectsViewControllerDelegate {
public:
    virtual ~ProjectsViewControllerDelegate() = default;
    virtual void didSelectVolume(const classic_records::QRVVolume& volume) = 0;
    virtual void didDoubleClickVolume(const classic_records::QRVVolume& volume) = 0;
};

// The left pane of the projects window: the filter field over the outline,
// and the loading view laid over both while the projects are fetched.
class ProjectsViewController : public appkit::ViewController {
    Q_OBJECT
public:
    explicit ProjectsViewController(QObject* parent = nullptr);
    ~ProjectsViewController() override;

    void setViewModel(std::shared_ptr<ProjectsViewModel> viewModel) { m_viewModel = std::move(viewModel); }
    const std::shared_ptr<ProjectsViewModel>& viewModel() const { return m_viewModel; }
    // Any QObject implementing ProjectsViewControllerDelegate; held weakly.
    void setDelegate(QObject* delegate) { m_delegate = delegate; }

    // Called in this order once the view model is set.
    void bindLoadingIndicator();
    void bindOutlineView();

    void focusToFilterTextField();
    // Acts on the selected node, not on the clicked row.
    void outlineViewDoubleClick();

    QTreeView* outlineView() const { return m_outlineView; }
    QLineEdit* filterTextField() const { return m_filterTextField; }
    classic_controls::QRVLoadingView* loadingView() const { return m_loadingView; }
    bool isLoadingViewShown() const;

protected:
    std::unique_ptr<QWidget> loadView() override;
    void viewDidLoad() override;

private:
    void filterTextDidChange(QLineEdit* sender);
    ProjectsViewControllerDelegate* delegate() const;

    std::shared_ptr<ProjectsViewModel> m_viewModel;
    foundation::DisposeBag m_disposeBag;
    QMetaObject::Connection m_notifToken;
    QPointer<QObject> m_delegate;
    QPointer<QTreeView> m_outlineView;
    QPointer<QLineEdit> m_filterTextField;
    QPointer<classic_controls::QRVLoadingView> m_loadingView;
};

} // namespace tessra::classic_browser
