// The windows the host presents, the status item and its menu.
#include "tessra/sync_host/AppDelegate.h"

#include "tessra/sync_host/HostTexts.h"

#include <tessra/foundation/DispatchQueue.h>
#include <tessra/sync_windows/CreateSharedLinkViewController.h>

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QTextStream>
#include <QWidget>

#include <map>

namespace tessra::sync_host {
namespace {

// The release of a controller whose window may still be on its way out.
template <class T> void release(std::unique_ptr<T>& controller)
{
    // The member becomes null at once, while the object lives on until the event loop deletes it.
    // That lets a willClose handler drop the very controller that is still emitting the signal.
    if (controller) {
        controller.release()->deleteLater();
    }
}

// The create-shared-link content of a controller, its window loaded first
// (the content is made with the window); null for any other window.
sync_windows::CreateSharedLinkViewController* createSharedLinkContent(appkit::WindowController* controller)
{
    if (!controller) {
        return nullptr;
    }
    controller->window();
    // The cast also yields null when the controller has no content, so callers need to test only
    // one pointer.
    return qobject_cast<sync_windows::CreateSharedLinkViewController*>(controller->contentViewController());
}

void raise(appkit::WindowController& controller)
{
    controller.showWindow();
}

QIcon tessraSymbol()
{
    // The disc spans 30 of the 32 pixels, starting at 1, which leaves a transparent pixel on each
    // side for its smoothed edge.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x1f, 0x6f, 0xd0));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(1, 1, 30, 30);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(20);
    painter.setFont(font);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("T"));
    return QIcon(pixmap);
}

} // namespace

// The work is posted to the main queue, so the window is not there yet when this returns. The weak
// handle lets the posted task see that the delegate has gone in the meantime and do nothing.
void AppDelegate::showAuthenticationWindow(AuthenticationWindowPage page)
{
    const std::weak_ptr<AppDelegate*> weak = self_;
    foundation::mainQueue().post([weak, page] {
        auto self = weak.lock();
        if (!self || !*self) {
            return;
        }
        AppDelegate& delegate = **self;
        // A controller that exists is used again: a second call only loads the other page and
        // brings up the same window.
        if (!delegate.authenticationWindowController_) {
            delegate.authenticationWindowController_
                = delegate.deps_.layouts.instantiateWindowController<AuthenticationWindowController>(
                    layouts::main, layouts::authenticationWindowController);
            if (!delegate.authenticationWindowController_) {
                // A layout fault: logged and told, and the program goes on without the window.
                TESSRA_LOG_ERROR(
                    delegate.logger_, "showAuthenticationWindow(page:)", QStringLiteral("Unexpected WindowController"));
                delegate.windowCannotBeMade("showAuthenticationWindow(page:)", layouts::authenticationWindowController);
                return;
            }
            // Connected only when the controller is made, so repeated calls do not stack up
            // handlers that would each treat one closing as the end of the sign-in.
            QObject::connect(delegate.authenticationWindowController_.get(), &appkit::WindowController::willClose,
                &delegate, [&delegate](appkit::WindowController* closing) {
                    // Closing is acted on only for the controller held now; a signal from one
                    // already released is ignored.
                    if (closing == delegate.authenticationWindowController_.get()) {
                        delegate.authenticationWindowDidClose();
                    }
                });
        }
        delegate.authenticationWindowController_->setDelegate(&delegate);
        // The page is loaded before the window is shown, so the user does not see the previous
        // page first.
        delegate.authenticationWindowController_->loadPage(page);
        delegate.authenticationWindowController_->showWindow();
    });
}

// Closing the window without having signed in ends the program and removes the domain. A closing
// that completes the sign-in sets the flag beforehand and so only releases the controller.
void AppDelegate::authenticationWindowDidClose()
{
    release(authenticationWindowController_);
    // The flag is tested first, so the authenticator, which reads the keychain, is not asked when
    // the sign-in itself closes the window.
    if (!closingAuthenticationWindowForCompletion_ && !deps_.authenticator.isAuthenticated()) {
        startTerminateAndExit(fileprovider::DomainRemovalMode::RemoveAll);
    }
}

// Needs both a non-empty account name and a credential held by the OAuth manager. This differs
// from Authenticator::isAuthenticated, which asks for a stored password instead.
bool AppDelegate::isSignedIn() const
{
    const std::optional<QString> account = deps_.sharedDefaults.account();
    return account && !account->isEmpty() && deps_.oauth.credential().has_value();
}

// Guards the commands that need an account. The answer comes at once and the alert later, so a
// caller that gets false must simply return and show nothing of its own.
bool AppDelegate::requireSignedIn(const char* operation)
{
    if (isSignedIn()) {
        return true;
    }
    info(operation, QStringLiteral("Nobody is signed in"));
    // After the caller's turn: a command handed over the bus is answered first.
    const std::weak_ptr<AppDelegate*> weak = self_;
    foundation::mainQueue().post([weak] {
        if (auto self = weak.lock(); self && *self) {
            (*self)->showCriticalAlert(hostText(QStringLiteral("Nobody is signed in to Tessra.")),
                hostText(QStringLiteral("Sign in to Tessra first.")));
        }
    });
    return false;
}

// Closes the windows that belong to the account, search and shared link, and leaves both members
// null so that the next command makes them afresh.
void AppDelegate::closeAccountWindows()
{
    // The loop holds the addresses of the members, not the controllers, because release has to
    // empty the members themselves.
    for (std::unique_ptr<appkit::WindowController>* controller :
        { &searchWindowController_, &createSharedLinkWindowController_ }) {
        if (*controller) {
            // Must come before close(): the willClose handler leads to windowWillClose, which
            // would release the shared-link member while this loop still works on it.
            QObject::disconnect(controller->get(), nullptr, this, nullptr);
            (*controller)->close();
            release(*controller);
        }
    }
}

// Works in the caller's turn, unlike the shared-link windows, which are posted to the main queue.
// The controller is kept, so a later call raises the same window.
void AppDelegate::showSearchWindow()
{
    if (!requireSignedIn("showSearchWindow()")) {
        return;
    }
    if (!searchWindowController_) {
        searchWindowController_
            = deps_.layouts.instantiateWindowController(layouts::main, layouts::searchWindowController);
        if (!searchWindowController_) {
            windowCannotBeMade("showSearchWindow()", layouts::searchWindowController);
            return;
        }
        searchWindowController_->showWindow();
    }
    // Our own window comes to the front; no other program is looked for.
    raise(*searchWindowController_);
}

// On success content points into the returned controller and is valid only as long as that
// controller lives. On failure both are null and the user has already been told, so callers just
// return.
std::unique_ptr<appkit::WindowController> AppDelegate::makeCreateSharedLinkWindow(
    sync_windows::CreateSharedLinkViewController*& content)
{
    std::unique_ptr<appkit::WindowController> controller
        = deps_.layouts.instantiateWindowController(layouts::sharedLink, layouts::createSharedLinkWindowController);
    // A missing controller and one with content of another type both end up as null here; in the
    // second case the unfit controller is destroyed on return.
    content = createSharedLinkContent(controller.get());
    if (!content) {
        windowCannotBeMade("showCreateSharedLinkWindow(with:)", layouts::createSharedLinkWindowController);
        return nullptr;
    }
    return controller;
}

void AppDelegate::windowCannotBeMade(const char* operation, const QString& identifier)
{
    error(operation, QStringLiteral("The window %1 cannot be made").arg(identifier));
    // The identifier is filled in after hostText has found the text, so the lookup key stays
    // constant and any text it returns must keep its "%1".
    showCriticalAlert(hostText(QStringLiteral("The window cannot be opened.")),
        hostText(QStringLiteral("Tessra lacks its window \"%1\". Please install Tessra again.")).arg(identifier));
}

// Takes ownership of the controller and replaces the one held before. The pointer must not be
// null, since it is connected and shown without a test.
void AppDelegate::presentCreateSharedLinkWindow(std::unique_ptr<appkit::WindowController> controller)
{
    release(createSharedLinkWindowController_);
    createSharedLinkWindowController_ = std::move(controller);
    // Hands on the window and not the controller, because windowWillClose recognises windows by
    // their object name.
    QObject::connect(createSharedLinkWindowController_.get(), &appkit::WindowController::willClose, this,
        [this](appkit::WindowController* closing) { windowWillClose(closing->window()); });
    raise(*createSharedLinkWindowController_);
}

// An open shared-link window is reused and given the new items. The sign-in is checked in the
// caller's turn; the window work follows on the main queue with its own copy of the identifiers.
void AppDelegate::showCreateSharedLinkWindow(const std::vector<fileprovider::ItemIdentifier>& identifiers)
{
    if (!requireSignedIn("showCreateSharedLinkWindow(with:)")) {
        return;
    }
    QStringList itemIDs;
    for (const fileprovider::ItemIdentifier& identifier : identifiers) {
        itemIDs.append(identifier.text());
    }
    const std::weak_ptr<AppDelegate*> weak = self_;
    foundation::mainQueue().post([weak, itemIDs] {
        auto self = weak.lock();
        if (!self || !*self) {
            return;
        }
        AppDelegate& delegate = **self;
        // The window resolves the identifiers through the domain's manager itself.
        if (auto* content = createSharedLinkContent(delegate.createSharedLinkWindowController_.get())) {
            raise(*delegate.createSharedLinkWindowController_);
            content->prepareNormalSharedLink(itemIDs);
            return;
        }
        sync_windows::CreateSharedLinkViewController* content = nullptr;
        std::unique_ptr<appkit::WindowController> controller = delegate.makeCreateSharedLinkWindow(content);
        if (!controller) {
            return;
        }
        // Moving the unique_ptr does not move the controller itself, so content still points to a
        // live object on the next line.
        delegate.presentCreateSharedLinkWindow(std::move(controller));
        content->prepareNormalSharedLink(itemIDs);
    });
}

void AppDelegate::showCreateSharedLinkWindow(const std::vector<QUrl>& fileURLs)
{
    if (!requireSignedIn("showCreateSharedLinkWindow(with:)")) {
        return;
    }
    const std::weak_ptr<AppDelegate*> weak = self_;
    foundation::mainQueue().post([weak, fileURLs] {
        auto self = weak.lock();
        if (!self || !*self) {
            return;
        }
        AppDelegate& delegate = **self;
        sync_windows::CreateSharedLinkViewController* content = nullptr;
        std::unique_ptr<appkit::WindowController> controller = delegate.makeCreateSharedLinkWindow(content);
        if (!controller) {
            return;
        }
        // An open shared-link window keeps its content: the newly made controller is dropped and
        // the given files are not taken over.
        if (delegate.createSharedLinkWindowController_) {
            QTextStream(stdout) << "Exist window\n";
            controller.release()->deleteLater();
            return;
        }
        delegate.presentCreateSharedLinkWindow(std::move(controller));
        content->prepareDirectSharedLink(QList<QUrl>(fileURLs.begin(), fileURLs.end()));
    });
}

// The titles change only when both enterprise and user are given; otherwise the earlier ones stay.
// The account item is shown in either case.
void AppDelegate::updateAccountMenuItems(
    const std::optional<common::ZVWEnterprise>& enterprise, const std::optional<foundation::Dictionary>& user)
{
    if (enterprise && user) {
        const foundation::Value* login = user->find(QStringLiteral("login"));
        // A user without a login, or with one that is no string, gets an empty title.
        const QString* text = login ? login->asString() : nullptr;
        statusMenu_.userNameMenuItem().title = text ? *text : QString();
        statusMenu_.teamNameMenuItem().title = enterprise->name;
    }
    statusMenu_.accountMenuItem().hidden = false;
    // Logout and settings are offered in normal mode only. performDesktopAction reads the same
    // hidden flags, so hiding them here also turns down the matching desktop actions.
    const bool standAlone = launchMode_ == LaunchMode::normal;
    statusMenu_.logoutMenuItem().hidden = !standAlone;
    statusMenu_.settingsMenuItem().hidden = !standAlone;
}

void AppDelegate::setupStatusItem()
{
    // A second run would hide the account item again and make another status item, so later calls
    // do nothing.
    if (statusItemSetUp_) {
        return;
    }
    statusItemSetUp_ = true;
    statusMenu_.transferringMenuItem().title = hostText(QStringLiteral("Transferring"));
    statusMenu_.transferringMenuItem().hidden = true;
    statusMenu_.debugMenuItem().hidden = true;
    statusMenu_.debugSeparator().hidden = true;
    statusMenu_.accountMenuItem().hidden = true;
    // Without a tray statusItem_ stays null, which applicationActivated takes as the sign to open
    // the status window.
    if (appkit::StatusItem::isAvailable()) {
        statusItem_ = std::make_unique<appkit::StatusItem>(
            statusMenu_.statusItemMenu(), tessraSymbol(), QStringLiteral("Tessra"));
    } else {
        info("setupStatusItem()",
            QStringLiteral("No system tray: the menu's commands are the desktop entry's actions and its window"));
    }
    if (deps_.hotKey) {
        // The handler holds only the weak handle, so a key press after the delegate has gone does
        // nothing.
        const std::weak_ptr<AppDelegate*> weak = self_;
        deps_.hotKey->setKeyDownHandler([weak] {
            if (auto self = weak.lock(); self && *self) {
                (*self)->showSearchWindow();
            }
        });
    }
}

// Reads the autostart state each time the settings menu opens, so the check mark also follows a
// change made outside this menu.
void AppDelegate::menuWillOpen(appkit::Menu& menu)
{
    if (menu.identifier() != StatusMenu::settingsMenuIdentifier) {
        return;
    }
    appkit::MenuItem* item = menu.itemWithTag(static_cast<int>(StatusMenuTag::launchAtLogin));
    if (!item) {
        return;
    }
    item->checked = deps_.autostart.isEnabled(autostartDesktopId);
}

// Runs while the closing controller is still sending its signal, so that controller may only be
// released for later deletion, not destroyed here.
void AppDelegate::windowWillClose(QWidget* window)
{
    if (!window || window->objectName().isEmpty()) {
        return;
    }
    if (window->objectName() == layouts::createSharedLinkWindow) {
        QTextStream(stdout) << "Window with identifier '" << window->objectName() << "' closed\n";
        release(createSharedLinkWindowController_);
        return;
    }
    QTextStream(stdout) << "Unknown window closed\n";
}

// Runs a desktop entry's action as if it were picked from the menu. False means an unknown action,
// one the menu does not offer now, or a command that perform itself turned down.
bool AppDelegate::performDesktopAction(const QString& action)
{
    // Handled ahead of the table because it opens the window with the menu and has no menu tag of
    // its own.
    if (action == menuAction) {
        showStatusWindow();
        return true;
    }
    static const std::map<QString, StatusMenuTag> commands {
        { searchAction, StatusMenuTag::search },
        { createSharedLinkAction, StatusMenuTag::createDirectSharedLink },
        { createFolderSharedLinkAction, StatusMenuTag::createSharedLink },
        { disconnectAction, StatusMenuTag::disconnect },
        { reimportAction, StatusMenuTag::reimport },
        { exportLogAction, StatusMenuTag::exportLog },
        { launchAtLoginAction, StatusMenuTag::launchAtLogin },
        { logoutAction, StatusMenuTag::logout },
        { aboutAction, StatusMenuTag::about },
        { quitAction, StatusMenuTag::quit },
    };
    const auto command = commands.find(action);
    if (command == commands.end()) {
        return false;
    }
    // What the menu does not show now is not run either.
    const int tag = static_cast<int>(command->second);
    // The status menu is searched first, and the first menu that holds the tag decides; the other
    // is then not asked.
    for (appkit::Menu* menu : { &statusMenu_.statusItemMenu(), &statusMenu_.settingsMenu() }) {
        const appkit::MenuItem* item = menu->itemWithTag(tag);
        if (!item) {
            continue;
        }
        // An item of the settings menu also needs the settings entry to be visible. In
        // fromClassicTessra mode updateAccountMenuItems hides that entry, so its commands are
        // refused even though their own items are not hidden.
        const bool shown = !item->hidden && (menu == &statusMenu_.statusItemMenu() || !statusMenu_.settingsMenuItem().hidden);
        if (!shown) {
            info("performDesktopAction(_:)", QStringLiteral("Not offered now: ") + action);
            return false;
        }
        return statusMenu_.perform(command->second);
    }
    return false;
}

// With a visible status item the menu is within reach and activation does nothing; otherwise the
// status window takes its place.
void AppDelegate::applicationActivated()
{
    if (!statusItem_ || !statusItem_->isShown()) {
        showStatusWindow();
    }
}

void AppDelegate::showStatusWindow()
{
    // Made on first use and kept. It is built on the same menu as the status item, so both work
    // from one set of items.
    if (!statusWindow_) {
        statusWindow_ = std::make_unique<appkit::MenuWindow>(statusMenu_.statusItemMenu(), QStringLiteral("Tessra"));
    }
    statusWindow_->show();
}

} // namespace tessra::sync_host
