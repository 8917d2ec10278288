#pragma once

#include <tessra/appkit/Popover.h>
#include <tessra/appkit/WindowController.h>
#include <tessra/classic_browser/ProjectPlaceholders.h>
#include <tessra/classic_browser/ProjectsUseCase.h>
#include <tessra/classic_browser/ProjectsViewController.h>
#include <tessra/classic_browser/ProjectsViewModel.h>
#include <tessra/classic_browser/VolumeInfoViewController.h>
#include <tessra/classic_browser/VolumeUsersViewController.h>

#include <QMenu>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QToolBar>
#include <QToolButton>

#include <functional>
#include <memory>

namespace tessra::classic_browser {

class ProjectsWindowController;

class ProjectsWindowControllerDelegate {
public:
    virtual ~ProjectsWindowControllerDelegate() = default;
    virtual void projectWindowControllerDidSelectVolume(
        ProjectsWindowController& controller, const classic_records::QRVVolume& volume)
        = 0;
    virtual void projectWindowControllerWillClose(ProjectsWindowController& controller) = 0;
};

// What a direct item-mail progress list offers the window, when its
// content implements it.
class DirectItemMailProgressContent {
public:
    virtual ~DirectItemMailProgressContent() = default;
    virtual void showEmptyView(bool empty) = 0;
};

// What the window reaches outside this module. Empty functions fall back to
// the shared registry's layouts ("RecentEvents", "DirectItemMailProgress"),
// the project fetch of a ProjectsUseCase on `client`, and no deliveries.
struct ProjectsWindowServices {
    zvwsdk::ZVWRestClient* client = nullptr;
    classic_records::QRVUsersManager* accounts = nullptr;
    classic_records::GroupsManager* groups = nullptr;
    std::function<void(ProjectsUseCase::Completion)> fetchProjects = {};
    std::function<std::unique_ptr<appkit::ViewController>()> makeRecentEvents = {};
    std::function<std::unique_ptr<appkit::ViewController>()> makeDirectItemMailProgress = {};
    std::function<int()> directItemMailOperationCount = {};
    std::function<void()> showSearchWindow = {};
    // The account pop-up's menu controller (the shell's), kept by the window.
    std::function<std::unique_ptr<QObject>(QMenu&)> makeToolbarAccountMenu = {};
};

// A toolbar entry as the toolbar delegate answers it.
struct ProjectsToolbarItem {
    QString identifier = {}; // empty for an unknown one
    QPointer<QWidget> view = {};
    QString label = {};
    QString paletteLabel = {};
    QString toolTip = {};
    bool flexibleSpace = false;
};

// The projects window: the outline and the panes of the chosen volume, the
// toolbar (search, direct file delivery, recents, account) and its two
// popovers. It fetches the projects once, when its window has loaded.
class ProjectsWindowController : public appkit::WindowController,
                                 public appkit::Dismissible,
                                 public ProjectsViewControllerDelegate,
                                 public VolumeInfoViewControllerDelegate {
    Q_OBJECT
public:
    static inline const QString searchIdentifier = QStringLiteral("Search");
    static inline const QString itemMailIdentifier = QStringLiteral("ItemMail");
    static inline const QString recentsIdentifier = QStringLiteral("Recents");
    static inline const QString accountIdentifier = QStringLiteral("Account");
    static inline const QString flexibleSpaceIdentifier = QStringLiteral("NSToolbarFlexibleSpaceItem");
    static constexpr QSize popoverContentSize { 400, 300 };
    // Room for the outline and the whole detail pane; the user's own size is kept by the shell.
    static constexpr QSize firstSize { 900, 560 };

    // `makeContent` builds the window's content (the layout's split view);
    // none: the standard one.
    explicit ProjectsWindowController(ProjectsWindowServices services = {},
        std::function<std::unique_ptr<appkit::ViewController>()> makeContent = {}, QObject* parent = nullptr);
    ~ProjectsWindowController() override;

    // Layout "Projects", identifier "ProjectsWindowController".
    static std::unique_ptr<ProjectsWindowController> instantiate();
    // The standard content: the split view with both placeholders and their panes.
    static std::unique_ptr<appkit::ViewController> makeStandardContent(const ProjectsWindowServices& services);

    // Any QObject implementing ProjectsWindowControllerDelegate; held weakly.
    void setDelegate(QObject* delegate) { m_delegate = delegate; }

    void reloadVolumes();
    void closeWindowAction();
    void dismiss() override;
    void searchAction();
    void recentsAction();
    void directFilePostAction();

    QStringList toolbarDefaultItemIdentifiers() const;
    QStringList toolbarAllowedItemIdentifiers() const;
    ProjectsToolbarItem toolbarItemForItemIdentifier(const QString& identifier) const;

    void didSelectVolume(const classic_records::QRVVolume& volume) override;
    void didDoubleClickVolume(const classic_records::QRVVolume& volume) override;
    void volumeInfoViewController(
        VolumeInfoViewController& controller, const classic_records::QRVVolume& volume) override;

    ProjectsViewController* projectsViewController() const { return m_projectsViewController; }
    VolumeInfoViewController* infoViewController() const { return m_infoViewController; }
    VolumeUsersViewController* usersViewController() const { return m_usersViewController; }
    const std::shared_ptr<ProjectsRepository>& projectsRepository() const { return m_projectsRepository; }
    ProjectsViewModel& projectsViewModel();
    appkit::Popover* recentEventsPopover() const { return m_recentEventsPopover.get(); }
    appkit::Popover* directItemMailPopover() const { return m_directItemMailPopover.get(); }
    QToolBar* toolbar() const { return m_toolbar; }
    QToolButton* searchButton() const { return m_searchButton; }
    QToolButton* itemMailButton() const { return m_itemMailButton; }
    QToolButton* recentsButton() const { return m_recentsButton; }
    QToolButton* accountPopUpButton() const { return m_accountPopUpButton; }

protected:
    std::unique_ptr<QWidget> loadWindow() override;
    void windowDidLoad() override;
    bool windowShouldClose() override;

private:
    ProjectsWindowControllerDelegate* delegate() const;
    void fetchCompleted(ProjectsResult result);
    void showPopover(appkit::Popover& popover, QWidget* anchor);
    void popoverDidClose();

    ProjectsWindowServices m_services;
    std::function<std::unique_ptr<appkit::ViewController>()> m_makeContent;
    QPointer<QToolBar> m_toolbar;
    QPointer<QToolButton> m_searchButton;
    QPointer<QToolButton> m_itemMailButton;
    QPointer<QToolButton> m_recentsButton;
    QPointer<QToolButton> m_accountPopUpButton;
    std::unique_ptr<QMenu> m_accountMenu;
    std::unique_ptr<QObject> m_toolbarAccountMenu;
    QPointer<ProjectsViewController> m_projectsViewController;
    QPointer<VolumeInfoViewController> m_infoViewController;
    QPointer<VolumeUsersViewController> m_usersViewController;
    std::unique_ptr<appkit::Popover> m_recentEventsPopover;
    std::unique_ptr<appkit::ViewController> m_recentEventsContent;
    std::unique_ptr<appkit::Popover> m_directItemMailPopover;
    std::unique_ptr<appkit::ViewController> m_directItemMailContent;
    QPointer<QObject> m_delegate;
    std::shared_ptr<ProjectsRepository> m_projectsRepository = std::make_shared<ProjectsRepository>();
    std::shared_ptr<ProjectsViewModel> m_projectsViewModel;
    ProjectsUseCase m_useCase;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tessra::classic_browser
