/*
 * Runs the projects window: a toolbar over a split view with the project outline on one side and
 * the chosen project's details and users on the other. Loading the window builds the toolbar,
 * finds the child controllers inside the content and then starts a fetch. The fetch result goes
 * into the repository, from there into the view model's nodes, and the first volume is shown in
 * the detail panes. Opening a project and closing the window are passed on to the delegate.
 * Services passed in at construction can replace the fetch, the popover contents and the search
 * action, and a shared alive flag stops late fetch answers from reaching a destroyed controller.
 */
#include "tessra/classic_browser/ProjectsWindowController.h"

#include "BrowserLog.h"

#include <tessra/appkit/LayoutRegistry.h>
#include <tessra/classic_browser/RecentEventsViewController.h>
#include <tessra/classic_controls/AlertAdditions.h>
#include <tessra/classic_controls/BackendErrorTraits.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/foundation/DispatchQueue.h>

#include <QApplication>
#include <QVBoxLayout>

namespace tessra::classic_browser {

using classic_records::QRVVolume;
namespace L = classic_texts::LocalizedStrings;

namespace {

const QString kLayout = QStringLiteral("Projects");
const QString kIdentifier = QStringLiteral("ProjectsWindowController");

// The parent owns the button, so callers may keep the plain pointer without deleting it.
QToolButton* makeToolButton(QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    return button;
}

// Leaves flexibleSpace at its default, so the toolbar loop in windowDidLoad() treats the result as
// a button as long as view is not null.
ProjectsToolbarItem buttonItem(
    const QString& identifier, QWidget* view, const QString& label, const QString& paletteLabel, const QString& toolTip)
{
    ProjectsToolbarItem item;
    item.identifier = identifier;
    item.view = view;
    item.label = label;
    item.paletteLabel = paletteLabel;
    item.toolTip = toolTip;
    return item;
}

} // namespace

// The use case is built from m_services because the services parameter has already been moved from
// at that point. This needs m_services to be declared before m_useCase in the class, since members
// are initialised in declaration order.
ProjectsWindowController::ProjectsWindowController(ProjectsWindowServices services,
    std::function<std::unique_ptr<appkit::ViewController>()> makeContent, QObject* parent)
    : WindowController(parent)
    , m_services(std::move(services))
    , m_makeContent(std::move(makeContent))
    , m_useCase(m_services.client, m_services.accounts, m_services.groups)
{
}

// Clearing the flag covers a completion that has already locked it: the shared pointer still lives
// there, but its value now says the controller is gone.
ProjectsWindowController::~ProjectsWindowController()
{
    *m_alive = false;
}

// Registers the factory on the first call only, so a factory registered earlier under the same
// layout and identifier is kept and used instead.
std::unique_ptr<ProjectsWindowController> ProjectsWindowController::instantiate()
{
    auto& registry = appkit::LayoutRegistry::shared();
    if (!registry.contains(kLayout, kIdentifier)) {
        registry.registerWindowController(
            kLayout, kIdentifier, [] { return std::make_unique<ProjectsWindowController>(); });
    }
    return registry.instantiateWindowController<ProjectsWindowController>(kLayout, kIdentifier);
}

// The order of the calls is the layout. In the detail pane the volume info comes first, then the
// header, the users list and the footer, each added below the one before. The master must be split
// item 0 and the detail item 1, because windowDidLoad() looks them up by these indexes.
std::unique_ptr<appkit::ViewController> ProjectsWindowController::makeStandardContent(
    const ProjectsWindowServices& services)
{
    auto split = std::make_unique<ProjectsSplitViewController>();
    auto master = std::make_unique<ProjectMasterPlaceholderViewController>();
    master->prepare(QStringLiteral("ProjectsViewController"), std::make_unique<ProjectsViewController>());
    auto detail = std::make_unique<ProjectDetailPlaceholderViewController>();
    detail->prepare(QStringLiteral("VolumeInfoViewController"), std::make_unique<VolumeInfoViewController>(services.client));
    detail->view()->layout()->addWidget(new HeaderPlaceholderView);
    detail->prepare(QStringLiteral("VolumeUsersViewController"),
        std::make_unique<VolumeUsersViewController>(
            VolumeUsersServices { services.client, services.accounts, services.groups }));
    detail->view()->layout()->addWidget(new classic_controls::FooterPlaceholderView);
    split->addSplitViewItem(std::move(master));
    split->addSplitViewItem(std::move(detail));
    return split;
}

// Created on first use and then kept, so the outline, reloadVolumes() and fetchCompleted() work on
// one model over the same repository.
ProjectsViewModel& ProjectsWindowController::projectsViewModel()
{
    if (!m_projectsViewModel) {
        m_projectsViewModel = std::make_shared<ProjectsViewModel>(m_projectsRepository);
    }
    return *m_projectsViewModel;
}

// The layout has to be a QVBoxLayout: windowDidLoad() casts to that type without a check when it
// puts the toolbar in.
std::unique_ptr<QWidget> ProjectsWindowController::loadWindow()
{
    auto window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return window;
}

// Works in a fixed order: buttons, toolbar, content, wiring of the child controllers, and the
// first fetch last. Each step uses what the earlier ones stored in members.
void ProjectsWindowController::windowDidLoad()
{
    QWidget* const host = window();
    host->setWindowTitle(L::projectWindowTitle());
    host->setObjectName(QStringLiteral("Projects")); // the saved geometry's name

    // The buttons have to exist before the toolbar is filled, because
    // toolbarItemForItemIdentifier() only hands out these members and makes nothing itself.
    m_searchButton = makeToolButton(host);
    QObject::connect(m_searchButton, &QToolButton::clicked, this, [this] { searchAction(); });
    m_itemMailButton = makeToolButton(host);
    QObject::connect(m_itemMailButton, &QToolButton::clicked, this, [this] { directFilePostAction(); });
    m_recentsButton = makeToolButton(host);
    QObject::connect(m_recentsButton, &QToolButton::clicked, this, [this] { recentsAction(); });
    m_accountPopUpButton = makeToolButton(host);
    // With InstantPopup a press opens the menu at once, which is why this button has no clicked
    // handler.
    m_accountPopUpButton->setPopupMode(QToolButton::InstantPopup);
    m_accountMenu = std::make_unique<QMenu>();
    // QToolButton does not take ownership of its menu, so m_accountMenu stays the owner and must
    // live as long as the button can open it.
    m_accountPopUpButton->setMenu(m_accountMenu.get());
    if (m_services.makeToolbarAccountMenu) {
        m_toolbarAccountMenu = m_services.makeToolbarAccountMenu(*m_accountMenu);
    }
    m_toolbar = new QToolBar(host);
    m_toolbar->setMovable(false);
    // An item with neither a view nor flexibleSpace is skipped, which is what an unknown
    // identifier yields.
    for (const QString& identifier : toolbarDefaultItemIdentifiers()) {
        const ProjectsToolbarItem item = toolbarItemForItemIdentifier(identifier);
        if (item.flexibleSpace) {
            auto* space = new QWidget(m_toolbar);
            // The expanding policy lets this empty widget take the spare width and push the
            // buttons after it to the far end.
            space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            m_toolbar->addWidget(space);
        } else if (item.view) {
            // The views handed out for the default identifiers are the tool buttons made above, so
            // the cast succeeds for them.
            auto* button = qobject_cast<QToolButton*>(item.view.data());
            button->setText(item.label);
            button->setToolTip(item.toolTip);
            button->setAccessibleName(item.paletteLabel);
            m_toolbar->addWidget(button);
        }
    }
    // Index 0 keeps the toolbar on top whatever the layout already holds.
    static_cast<QVBoxLayout*>(host->layout())->insertWidget(0, m_toolbar);

    // Content that was set before loading is kept. Otherwise the factory given to the constructor
    // is used, and the standard split view only when there is none.
    if (!contentViewController()) {
        setContentViewController(m_makeContent ? m_makeContent() : makeStandardContent(m_services));
    }
    // Custom content may be of another type. The child pointers then stay unset, and the code that
    // uses them later tests for null.
    if (auto* split = dynamic_cast<ProjectsSplitViewController*>(contentViewController())) {
        // Keeps the user from dragging the divider until the project list disappears.
        split->splitView()->setCollapsible(0, false);
        if (auto* master = dynamic_cast<ProjectMasterPlaceholderViewController*>(split->splitViewItem(0))) {
            m_projectsViewController = master->projectsViewController();
            if (m_projectsViewController) {
                // Called for its side effect: it creates m_projectsViewModel, which would
                // otherwise be handed over as a null pointer on the next line.
                projectsViewModel();
                // The model goes in before the two bind calls, which connect the views to it.
                m_projectsViewController->setViewModel(m_projectsViewModel);
                m_projectsViewController->bindLoadingIndicator();
                m_projectsViewController->bindOutlineView();
                m_projectsViewController->setDelegate(this);
            }
        }
        if (auto* detail = dynamic_cast<ProjectDetailPlaceholderViewController*>(split->splitViewItem(1))) {
            m_infoViewController = detail->volumeInfoViewController();
            if (m_infoViewController) {
                m_infoViewController->setDelegate(this);
            }
            m_usersViewController = detail->volumeUsersViewController();
        }
    }
    // Set after the content, which fits the window to its own (minimum) size.
    host->resize(firstSize);
    // Comes last because a fetch that answers at once would run fetchCompleted() immediately, and
    // that needs the child controllers found above.
    reloadVolumes();
}

// Refuses the close event and posts the real close, so the title bar button and dismiss() both end
// in closeWindowAction() and the delegate hears of either.
bool ProjectsWindowController::windowShouldClose()
{
    // The title bar's button: closed by the action, after this close event.
    QPointer<ProjectsWindowController> weak(this);
    foundation::mainQueue().post([weak] {
        if (!weak.isNull()) {
            weak->closeWindowAction();
        }
    });
    return false;
}

// Puts the outline and the info pane into their loading state before the fetch starts.
// fetchCompleted() undoes both, so every way of ending a fetch has to go through it.
void ProjectsWindowController::reloadVolumes()
{
    ProjectsViewModel& model = projectsViewModel();
    model.setLoadingState(ProjectsViewModel::LoadingState::loading);
    model.shouldHideProgressIndicator.accept(false);
    if (m_infoViewController) {
        m_infoViewController->setState(VolumeInfoViewController::State::loading);
        m_infoViewController->view();
        m_infoViewController->connectButton()->hide();
    }
    // Only a weak reference travels with the completion. After destruction the lock fails, or the
    // flag reads false, and the answer is dropped before any member is touched.
    std::weak_ptr<bool> alive = m_alive;
    ProjectsUseCase::Completion completion = [this, alive](ProjectsResult result) {
        const auto living = alive.lock();
        if (!living || !*living) {
            return;
        }
        fetchCompleted(std::move(result));
    };
    // A supplied fetch replaces the use case entirely but gets the same completion, so the result
    // is handled alike.
    if (m_services.fetchProjects) {
        m_services.fetchProjects(std::move(completion));
    } else {
        m_useCase.run(std::move(completion));
    }
}

// Success and failure both leave the loading state and refresh the outline. After a failure the
// repository keeps the volumes it had, so the outline is rebuilt from those.
void ProjectsWindowController::fetchCompleted(ProjectsResult result)
{
    if (m_infoViewController) {
        m_infoViewController->setState(VolumeInfoViewController::State::completed);
        m_infoViewController->connectButton()->show();
    }
    ProjectsViewModel& model = projectsViewModel();
    if (auto* error = std::get_if<ProjectsUseCaseError>(&result)) {
        model.setLoadingState(ProjectsViewModel::LoadingState::completed);
        model.shouldHideProgressIndicator.accept(true);
        model.updateNodes();
        model.shouldReloadDataAndExpandQuickAccess.accept(true);
        // The user has already been told about such an error elsewhere, so no second alert is
        // shown. The test comes after the model updates, so the spinner is gone in this case too.
        if (error->cause && classic_controls::isToldByTheApplication(*error->cause)) {
            return;
        }
        QString message;
        // Only the alert kind carries its own text; the other two get a fixed one.
        switch (error->kind) {
        case ProjectsUseCaseError::Kind::cancel:
            message = QStringLiteral("Canceled");
            break;
        case ProjectsUseCaseError::Kind::jsonDecode:
            message = QStringLiteral("json decode");
            break;
        case ProjectsUseCaseError::Kind::alert:
            message = error->message;
            break;
        }
        TESSRA_LOG_ERROR(browserLogger(), "reloadVolumes()", QStringLiteral("[ProjectsWindowController][reloadVolumes] ") + message);
        classic_controls::presentAlertSheetWithWindow(
            classic_controls::standardAlertMessage(message, appkit::AlertStyle::Informational), window());
        return;
    }
    // The volumes must be stored before updateNodes(), which rebuilds the nodes from the
    // repository, and the reload signal follows once the nodes are ready.
    m_projectsRepository->setVolumes(std::get<std::vector<QRVVolume>>(std::move(result)));
    model.setLoadingState(ProjectsViewModel::LoadingState::completed);
    model.shouldHideProgressIndicator.accept(true);
    model.updateNodes();
    model.shouldReloadDataAndExpandQuickAccess.accept(true);
    if (!m_projectsRepository->volumes().empty()) {
        // Shown, not selected: the outline's selection stays as it is.
        didSelectVolume(m_projectsRepository->volumes().front());
    }
}

// Shows the volume in the detail panes. Without a current enterprise the panes keep what they
// show. If the enterprise has no settings, or these lack the entire part, both display flags stay
// false.
void ProjectsWindowController::didSelectVolume(const QRVVolume& volume)
{
    const classic_records::QRVUsersManager& accounts
        = m_services.accounts != nullptr ? *m_services.accounts : classic_records::QRVUsersManager::sharedManager();
    const auto enterprise = accounts.currentEnterprise();
    if (!enterprise) {
        return;
    }
    bool withSama = false;
    bool showGroupIcon = false;
    if (enterprise->settings && enterprise->settings->entire) {
        withSama = enterprise->settings->entire->withSama;
        showGroupIcon = enterprise->settings->entire->showGroupIcon;
    }
    if (m_infoViewController) {
        // A volume without permissions gets a default-constructed set, so those of the volume
        // shown before do not linger. Views are updated last, when permissions and volume match.
        m_infoViewController->setPermissions(volume.myPermissions.value_or(classic_records::QRVVolumePermissions {}));
        m_infoViewController->setVolume(volume);
        m_infoViewController->updateViews();
    }
    if (m_usersViewController) {
        // Both flags are set ahead of the volume, so they are in place when the users list
        // receives it.
        m_usersViewController->setNeedsToShowHonorific(withSama);
        m_usersViewController->setNeedsToShowGroupIcon(showGroupIcon);
        m_usersViewController->setVolume(volume);
    }
}

void ProjectsWindowController::didDoubleClickVolume(const QRVVolume& volume)
{
    if (auto* delegate = this->delegate()) {
        delegate->projectWindowControllerDidSelectVolume(*this, volume);
    }
}

// The volume passed in is ignored in favour of the one the controller holds, and nothing is opened
// while it holds none.
void ProjectsWindowController::volumeInfoViewController(VolumeInfoViewController& controller, const QRVVolume&)
{
    const auto& shown = controller.volume();
    if (!shown) {
        return;
    }
    if (auto* delegate = this->delegate()) {
        delegate->projectWindowControllerDidSelectVolume(*this, *shown);
    }
}

// The delegate is told last, so nothing here uses this object once the delegate has reacted.
void ProjectsWindowController::closeWindowAction()
{
    close();
    if (auto* delegate = this->delegate()) {
        delegate->projectWindowControllerWillClose(*this);
    }
}

void ProjectsWindowController::dismiss() { closeWindowAction(); }

void ProjectsWindowController::searchAction()
{
    if (m_services.showSearchWindow) {
        m_services.showSearchWindow();
    }
}

// Without an anchor the popover is prepared but not shown. The application palette is applied on
// each opening, so the content follows a palette change made since the last one.
void ProjectsWindowController::showPopover(appkit::Popover& popover, QWidget* anchor)
{
    popover.setContentSize(popoverContentSize);
    if (popover.contentViewController() != nullptr) {
        popover.contentViewController()->view()->setPalette(QApplication::palette());
    }
    if (anchor != nullptr) {
        popover.show(*anchor, anchor->rect(), appkit::PopoverEdge::Bottom);
    }
}

// Works as a toggle: a second click closes the popover. The popover object is kept between
// openings, but its content is made anew each time.
void ProjectsWindowController::recentsAction()
{
    if (!m_recentEventsPopover) {
        m_recentEventsPopover = std::make_unique<appkit::Popover>();
    }
    if (m_recentEventsPopover->isShown()) {
        m_recentEventsPopover->close();
        return;
    }
    std::unique_ptr<appkit::ViewController> content = m_services.makeRecentEvents
        ? m_services.makeRecentEvents()
        : std::unique_ptr<appkit::ViewController>(RecentEventsViewController::instantiate());
    // The new content is installed while the old one is still alive. After the swap, content holds
    // the former controller, or null on the first opening.
    m_recentEventsPopover->setContentViewController(content.get());
    // The former content goes once the popover no longer shows it.
    std::swap(m_recentEventsContent, content);
    if (content) {
        content.release()->deleteLater();
    }
    showPopover(*m_recentEventsPopover, m_recentsButton);
}

// Also a toggle, but here both the popover and its content are new for each opening. Calling
// popoverDidClose() first disposes of a pair left from before, and does nothing if there is none.
void ProjectsWindowController::directFilePostAction()
{
    if (m_directItemMailPopover && m_directItemMailPopover->isShown()) {
        m_directItemMailPopover->close();
        return;
    }
    popoverDidClose();
    m_directItemMailPopover = std::make_unique<appkit::Popover>();
    QObject::connect(m_directItemMailPopover.get(), &appkit::Popover::didClose, this, [this] { popoverDidClose(); });
    m_directItemMailContent = m_services.makeDirectItemMailProgress
        ? m_services.makeDirectItemMailProgress()
        : appkit::LayoutRegistry::shared().instantiateViewController(
              QStringLiteral("DirectItemMailProgress"), QStringLiteral("DirectItemMailProgressViewController"));
    m_directItemMailPopover->setContentViewController(m_directItemMailContent.get());
    showPopover(*m_directItemMailPopover, m_itemMailButton);
    if (auto* progress = dynamic_cast<DirectItemMailProgressContent*>(m_directItemMailContent.get())) {
        // Without the counting service the count is 0 and the empty view is shown; with a count of
        // 3 it is hidden.
        const int count = m_services.directItemMailOperationCount ? m_services.directItemMailOperationCount() : 0;
        progress->showEmptyView(count == 0);
    }
}

// release() empties the members at once, so a repeated call finds nothing to delete and the next
// opening can fill them again.
void ProjectsWindowController::popoverDidClose()
{
    // Told from the popover's own signal: it goes on a later turn.
    if (m_directItemMailPopover) {
        m_directItemMailPopover.release()->deleteLater();
    }
    if (m_directItemMailContent) {
        m_directItemMailContent.release()->deleteLater();
    }
}

QStringList ProjectsWindowController::toolbarDefaultItemIdentifiers() const
{
    return { flexibleSpaceIdentifier, searchIdentifier, itemMailIdentifier, recentsIdentifier, accountIdentifier };
}

QStringList ProjectsWindowController::toolbarAllowedItemIdentifiers() const
{
    return { searchIdentifier, itemMailIdentifier, recentsIdentifier, accountIdentifier, flexibleSpaceIdentifier };
}

// Callers get the existing button, not a new one, so the same identifier always leads to the same
// widget. The texts are looked up on each call.
ProjectsToolbarItem ProjectsWindowController::toolbarItemForItemIdentifier(const QString& identifier) const
{
    if (identifier == flexibleSpaceIdentifier) {
        return { .identifier = identifier, .flexibleSpace = true };
    }
    if (identifier == searchIdentifier) {
        return buttonItem(identifier, m_searchButton.data(), L::projectToolbarSearchLabel(), L::projectToolbarSearchPaletteLabel(),
            L::projectToolbarSearchTooltip());
    }
    if (identifier == itemMailIdentifier) {
        return buttonItem(identifier, m_itemMailButton.data(), L::projectToolbarItemMailLabel(),
            L::projectToolbarItemMailPaletteLabel(), L::projectToolbarItemMailTooltip());
    }
    if (identifier == recentsIdentifier) {
        return buttonItem(identifier, m_recentsButton.data(), L::projectToolbarRecentsLabel(), L::projectToolbarRecentsPaletteLabel(),
            L::projectToolbarRecentsTooltip());
    }
    if (identifier == accountIdentifier) {
        return buttonItem(identifier, m_accountPopUpButton.data(), L::projectToolbarAccountLabel(),
            L::projectToolbarAccountPaletteLabel(), L::projectToolbarAccountTooltip());
    }
    // A saved configuration may name an item this window no longer has.
    return {};
}

// Gives null when no delegate is set or when the object does not implement the interface, so
// callers test the result before use.
ProjectsWindowControllerDelegate* ProjectsWindowController::delegate() const
{
    return dynamic_cast<ProjectsWindowControllerDelegate*>(m_delegate.data());
}

} // namespace tessra::classic_browser
