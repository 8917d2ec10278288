/*
 * Opens the windows that act on items and keeps their controllers alive until they close. Except
 * for comments, a request first brings a held window of its kind forward; otherwise the user and
 * paths are checked as that kind requires, the factory builds a controller, and it is stored in
 * the slot for its kind. Comment windows are held in a list instead, one per URL. Several kinds
 * then run modally after a short delay, which lets the caller finish first. On closing, a
 * controller leaves its slot or list before it is deleted, since it is still sending the signal.
 */
#include "tessra/classic_app/ItemWindows.h"
#include "tessra/classic_app/UserNotificationSender.h"

#include "ClassicLog.h"
#include <tessra/classic_actions/QRVDirectItemMail.h>

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/appkit/Modal.h>
#include <tessra/classic_actions_views/QRVItemMailWindowController.h>
#include <tessra/classic_actions_views/QRVMetadataWindowController.h>
#include <tessra/classic_actions_views/QRVShareLinkWindowController.h>
#include <tessra/classic_actions_views/QRVTagWindowController.h>
#include <tessra/classic_browser/VideoStreamingWindowController.h>
#include <tessra/classic_events/CommentWindowController.h>
#include <tessra/classic_records/VolumesRoot.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/classic_volumes/PathMapping.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/zvwsdk/ZVWRestClient.h>


namespace tessra::classic_app {
namespace texts = classic_texts::LocalizedStrings;
namespace {

logging::Logger windowsLogger()
{
    return classicLogger(QStringLiteral("AppDelegate"));
}

void fail(const char* function, const QString& text)
{
    TESSRA_LOG_ERROR(windowsLogger(), function, text);
}

// Used for log texts; a value outside the enum gives an empty string.
QString kindName(ItemWindowKind kind)
{
    switch (kind) {
    case ItemWindowKind::comment:
        return QStringLiteral("CommentWindowController");
    case ItemWindowKind::metadata:
        return QStringLiteral("QRVMetadataWindowController");
    case ItemWindowKind::tag:
        return QStringLiteral("QRVTagWindowController");
    case ItemWindowKind::itemMail:
        return QStringLiteral("QRVItemMailWindowController");
    case ItemWindowKind::directItemMail:
        return QStringLiteral("QRVDirectItemMailWindowController");
    case ItemWindowKind::shareLink:
        return QStringLiteral("QRVShareLinkWindowController");
    case ItemWindowKind::videoStreaming:
        return QStringLiteral("QRVVideoStreamingWindowController");
    }
    return {};
}

// raise() only changes the stacking and activateWindow() only asks for focus, so a hidden window
// has to be shown first.
void bringWindowToFront(QWidget& window)
{
    window.show();
    window.raise();
    window.activateWindow();
}

} // namespace

// Compares the first name below the volumes root with the user's cloudHome. With root "/V" and
// path "/V/Home/a", mid(3) leaves "Home/a" and section 0 is "Home". The root itself is not in the
// personal folder.
bool isInPersonalFolder(const QString& path, const classic_records::QRVUser& user)
{
    // A user without a cloudHome has no personal folder, so no path can be inside it.
    if (!user.cloudHome || user.cloudHome->isEmpty()) {
        return false;
    }
    const std::optional<QString> clean = classic_records::normalizedLocalPath(path);
    const std::optional<QString> root = classic_records::normalizedLocalPath(classic_records::volumesRoot());
    if (!clean || !root || !classic_records::isBelowVolumesRoot(*clean)) {
        return false;
    }
    // Either canonical form of the name, as the mounted folder may carry either.
    return clean->mid(root->size() + 1).section(QLatin1Char('/'), 0, 0).normalized(QString::NormalizationForm_C)
        == user.cloudHome->normalized(QString::NormalizationForm_C);
}

// The controllers are given the addresses of the client and the account cache, so both must
// outlive the windows made here. The reporter below captures nothing of the factory and may be
// called after it is gone.
DefaultItemWindowFactory::DefaultItemWindowFactory(zvwsdk::ZVWRestClient& client, classic_records::QRVUsersManager& accountCache)
    : client_(client)
    , accountCache_(accountCache)
{
    // A delivery whose window has closed tells its outcome as a banner.
    classic_actions::QRVDirectItemMailManager::sharedManager().setOutcomeReporter(
        [](const QList<QUrl>& urls, const std::optional<foundation::Error>& error) {
            // Posting to the main queue puts the banner on the main thread whatever thread
            // reports. The task copies the list and the error because the references end with the
            // call.
            foundation::mainQueue().post(
                [urls, error] { UserNotificationSender::shared().postDirectItemMailNotification(urls, error); });
        });
}

// Gives back a controller already filled with its content but not yet shown. Null means that it
// couldn't be made, so callers must test for it before they use the result.
std::unique_ptr<classic_controls::QRVBaseWindowController> DefaultItemWindowFactory::makeWindow(
    ItemWindowKind kind, const ItemWindowContent& content)
{
    if (kind == ItemWindowKind::comment) {
        auto controller = std::make_unique<classic_events::CommentWindowController>(&client_, &accountCache_);
        // value(0) gives an empty URL for an empty list, where first() would require an element.
        // The metadata and tag windows take their single URL in the same way.
        controller->setURL(content.urls.value(0));
        controller->setRelativePath(content.relativePath);
        return controller;
    }
    if (kind == ItemWindowKind::metadata) {
        auto controller = std::make_unique<classic_actions_views::QRVMetadataWindowController>(&client_);
        controller->setUrl(content.urls.value(0));
        controller->setRelativePath(content.relativePath);
        return controller;
    }
    if (kind == ItemWindowKind::shareLink) {
        auto controller = std::make_unique<classic_actions_views::QRVShareLinkWindowController>(&client_, &accountCache_);
        controller->setUrls(std::vector<QUrl>(content.urls.begin(), content.urls.end()));
        controller->setRelativePaths(content.relativePaths);
        controller->setCreationPoster([] { UserNotificationSender::shared().postShareLinkSuccessToCreateNotification(); });
        // The window reports whether the copy worked, and each outcome has its own banner. Like
        // the creation poster, this one captures nothing, so it doesn't depend on the factory's
        // lifetime.
        controller->setCopyPoster([](const QString& linkName, bool copied) {
            if (copied) {
                UserNotificationSender::shared().postShareLinkURLCopiedNotification(linkName);
            } else {
                UserNotificationSender::shared().postShareLinkURLFailedToCopyNotification(linkName);
            }
        });
        return controller;
    }
    if (kind == ItemWindowKind::tag) {
        auto controller = std::make_unique<classic_actions_views::QRVTagWindowController>(&client_);
        controller->setUrl(content.urls.value(0));
        controller->setRelativePath(content.relativePath);
        return controller;
    }
    if (kind == ItemWindowKind::itemMail) {
        auto controller = std::make_unique<classic_actions_views::QRVItemMailWindowController>(
            classic_actions_views::ItemMailWindowServices { .client = &client_, .accountCache = &accountCache_ });
        controller->setUrls(content.urls);
        controller->setRelativePaths(content.relativePaths);
        return controller;
    }
    if (kind == ItemWindowKind::directItemMail) {
        auto controller = std::make_unique<classic_actions_views::QRVDirectItemMailWindowController>(
            classic_actions_views::ItemMailWindowServices { .client = &client_, .accountCache = &accountCache_ });
        // No relative paths are set, because these are local files that need not lie in a volume.
        controller->setUrls(content.urls);
        return controller;
    }
    if (kind == ItemWindowKind::videoStreaming) {
        // This is the one kind that is described by an item instead of URLs, so a content without
        // one can't be shown.
        if (!content.item) {
            fail("makeWindow", QStringLiteral("[ItemWindows] no item for ") + kindName(kind));
            return nullptr;
        }
        auto controller = std::make_unique<classic_browser::QRVVideoStreamingWindowController>(&client_);
        controller->setItem(content.item);
        return controller;
    }
    // Reached only by a value outside the enum, for which kindName gives an empty name.
    fail("makeWindow", QStringLiteral("[ItemWindows] unknown kind: ") + kindName(kind));
    return nullptr;
}

// Tells the user that a delivery sent from an open window went out.
class ItemWindows::DeliveryOutcomes final : public QObject,
                                           public classic_actions_views::QRVItemMailWindowControllerDelegate,
                                           public classic_actions_views::QRVDirectItemMailWindowControllerDelegate {
public:
    void itemMailWindowControllerDidSucceed(
        classic_actions_views::QRVItemMailWindowController&, const classic_actions::QRVItemMail& itemMail) override
    {
        // An empty error marks success. The same holds for the direct delivery below.
        UserNotificationSender::shared().postItemMailNotification(itemMail, std::nullopt);
    }
    void directItemMailWindowControllerDidSucceed(
        classic_actions_views::QRVDirectItemMailWindowController&, const classic_actions::QRVDirectItemMail& mail) override
    {
        UserNotificationSender::shared().postDirectItemMailNotification(mail.urls(), std::nullopt);
    }
};

// The delegate object is created along with this one and lent to the mail windows as a plain
// pointer, so it has to live as long as they do.
ItemWindows::ItemWindows(ItemWindowServices services, QObject* parent)
    : QObject(parent)
    , services_(std::move(services))
    , deliveryOutcomes_(std::make_unique<DeliveryOutcomes>())
{
}

// Defined here, where DeliveryOutcomes is a complete type, because the unique_ptr that owns it
// needs that to delete it.
ItemWindows::~ItemWindows() = default;

// Returns the slot by reference so that callers can fill, test or empty it. Comment windows live
// in comments_, so callers must not ask for that kind: it would get the video slot.
ItemWindows::Slot& ItemWindows::slot(ItemWindowKind kind)
{
    switch (kind) {
    case ItemWindowKind::metadata:
        return metadata_;
    case ItemWindowKind::tag:
        return tag_;
    case ItemWindowKind::itemMail:
        return itemMail_;
    case ItemWindowKind::directItemMail:
        return directItemMail_;
    case ItemWindowKind::shareLink:
        return shareLink_;
    case ItemWindowKind::videoStreaming:
    case ItemWindowKind::comment:
        break;
    }
    return videoStreaming_;
}

// For comments this is the window added last, or null when none is open. For the other kinds it is
// whatever their slot holds, and the caller gets no ownership.
classic_controls::QRVBaseWindowController* ItemWindows::controller(ItemWindowKind kind) const
{
    if (kind == ItemWindowKind::comment) {
        return comments_.empty() ? nullptr : comments_.back().controller.get();
    }
    // slot() merely picks a member, so casting const away changes nothing in the object.
    return const_cast<ItemWindows*>(this)->slot(kind).get();
}

// True means that a window of this kind is already held. Callers then return at once, so the open
// window keeps its content and the new paths are not loaded into it.
bool ItemWindows::bringToFront(ItemWindowKind kind)
{
    const Slot& held = slot(kind);
    if (!held) {
        return false;
    }
    bringWindowToFront(*held->window());
    return true;
}

// Moves the controller into its slot, where it stays until willClose. The returned reference is
// valid only as long as the slot holds it. `dispose` is set for the metadata, share link and video
// windows, and not for the tag window and the two mail windows.
classic_controls::QRVBaseWindowController& ItemWindows::keep(ItemWindowKind kind, Slot controller, bool dispose)
{
    classic_controls::QRVBaseWindowController* kept = controller.get();
    connect(kept, &appkit::WindowController::willClose, this, [this, kind, dispose, kept] {
        Slot& held = slot(kind);
        // By the time of the signal the slot may be empty or hold another controller. Only the one
        // that is closing may be released, or a newer window would lose its owner.
        if (held.get() != kept) {
            return;
        }
        // Has to happen while the slot still owns the controller, as release() empties it.
        if (dispose) {
            held->dispose();
        }
        // Still handling its close.
        held.release()->deleteLater();
    });
    slot(kind) = std::move(controller);
    return *kept;
}

// Shows the window now but starts its modal loop 100 ms later. runModal would hold up the caller,
// whereas this way the caller can still run updateViews() and return before the loop begins. The
// window must not be null, as it is dereferenced at once.
void ItemWindows::runModalSoon(classic_controls::QRVBaseWindowController& controller)
{
    QPointer<QWidget> window = controller.window();
    bringWindowToFront(*window);
    // Once the current event has been handled.
    foundation::after(
        std::chrono::milliseconds(100), foundation::mainQueue(),
        [window] {
            // The user may close the window within the delay. QPointer turns null when the widget
            // is destroyed, and the modal run is then skipped.
            if (window) {
                appkit::runModal(*window);
            }
        },
        services_.clock);
}

// All or nothing: the first path that can't be mapped is logged and shown in an alert, and the
// results so far are dropped. With paths A, B and C, where B lies outside, C is never tried and
// there is one alert. On success the results have the order and number of the input, so an empty
// list gives an empty list and not a refusal.
std::optional<QStringList> ItemWindows::remotePathsOrRefuse(
    const char* function, const QStringList& paths, const classic_records::QRVUser& user) const
{
    QStringList remote;
    for (const QString& path : paths) {
        const std::optional<QString> mapped = classic_volumes::remotePathForLocalItemPath(path, user);
        if (!mapped) {
            fail(function, QStringLiteral("[AppDelegate] path outside the volumes: ") + path);
            appkit::alertPresenter().runModal(
                appkit::Alert::standard(texts::fileCommandAlertOutsideVolumes(path), appkit::AlertStyle::Warning));
            return std::nullopt;
        }
        remote.append(*mapped);
    }
    return remote;
}

void ItemWindows::showCommentWindow(const QString& path)
{
    TESSRA_LOG_INFO(windowsLogger(), "showCommentWindow(withPath:)", QStringLiteral("path: ") + path);
    const QUrl url = QUrl::fromLocalFile(path);
    // The URL made from the path as given is the key, so asking again for the same path brings its
    // window forward. This comes before the user check and needs no account.
    for (const Comment& comment : comments_) {
        if (comment.url == url) {
            comment.controller->window()->show();
            comment.controller->orderFront();
            return;
        }
    }
    const classic_records::QRVUsersManager::UserPointer user = services_.accountCache.me();
    if (!user) {
        fail("showCommentWindow(withPath:)", QStringLiteral("user is nil."));
        return;
    }
    const std::optional<QStringList> remote = remotePathsOrRefuse("showCommentWindow(withPath:)", { path }, *user);
    if (!remote) {
        return;
    }
    // Items in the personal folder skip the volume look-up and with it the rule on hidden user
    // names. For any other path a volume must be found.
    if (!isInPersonalFolder(path, *user)) {
        const std::optional<classic_records::QRVVolume> volume = classic_volumes::volume(path, *user);
        if (!volume) {
            fail("showCommentWindow(withPath:)", QStringLiteral("volume is nil"));
            return;
        }
        // Where a volume hides user names, partners and visitors may not see its comments; other
        // users may. The refusal comes before a controller is made, so nothing has to be undone.
        if (volume->hideUserName && (user->isPartner() || user->isVisitor())) {
            appkit::alertPresenter().runModal(
                appkit::Alert::standard(texts::commentAlertNotPermittedToViewOrSend(), appkit::AlertStyle::Informational));
            return;
        }
    }
    // first() has an element here: one path went in, and success gives one result per path.
    const ItemWindowContent content { .urls = { url }, .relativePath = remote->first() };
    Slot controller = services_.factory.makeWindow(ItemWindowKind::comment, content);
    if (!controller) {
        fail("showCommentWindow(withPath:)", QStringLiteral("Could not create a CommentWindowController instance."));
        return;
    }
    classic_controls::QRVBaseWindowController* kept = controller.get();
    // Looks the entry up by its controller when the signal arrives, because other comment windows
    // may have been added or removed since and an iterator or index would no longer fit.
    connect(kept, &appkit::WindowController::willClose, this, [this, kept] {
        const auto found = std::find_if(
            comments_.begin(), comments_.end(), [kept](const Comment& comment) { return comment.controller.get() == kept; });
        if (found != comments_.end()) {
            // Ownership is given up before the erase, which would otherwise delete the controller
            // in the middle of its own signal. deleteLater waits until control is back in the
            // event loop.
            found->controller.release()->deleteLater();
            comments_.erase(found);
        }
    });
    kept->showWindow();
    kept->updateViews();
    comments_.push_back({ url, std::move(controller) });
}

void ItemWindows::showMetadataWindow(const QString& path)
{
    TESSRA_LOG_INFO(windowsLogger(), "showMetadataWindow(withPath:)", QStringLiteral("[AppDelegate] showMetadataWindow"));
    if (bringToFront(ItemWindowKind::metadata)) {
        return;
    }
    const classic_records::QRVUsersManager::UserPointer user = services_.accountCache.me();
    // The cloudHome is dereferenced below to build the root of the personal folder, so a user
    // without one is turned away here.
    if (!user || !user->cloudHome) {
        fail("showMetadataWindow(withPath:)", QStringLiteral("user is nil or user.cloudHome is nil."));
        return;
    }
    const std::optional<QStringList> remote = remotePathsOrRefuse("showMetadataWindow(withPath:)", { path }, *user);
    if (!remote) {
        return;
    }
    const ItemWindowContent content { .urls = { QUrl::fromLocalFile(path) }, .relativePath = remote->first() };
    // Below the personal folder's root: the tag window; its root and the projects: metadata.
    const QString root = classic_records::volumesRoot() + QLatin1Char('/') + *user->cloudHome;
    // With root "/V" and cloudHome "Home", "/V/Home/a" gets the tag window, while "/V/Home" and
    // "/V/Project/x" get metadata. The order of the && matters: isInPersonalFolder is true only if
    // the path could be normalized, so the second part can dereference the result. Both sides are
    // composed first, so a decomposed name on disk still matches.
    const bool tag = isInPersonalFolder(path, *user)
        && classic_records::normalizedLocalPath(path)->normalized(QString::NormalizationForm_C)
            != root.normalized(QString::NormalizationForm_C);
    const ItemWindowKind kind = tag ? ItemWindowKind::tag : ItemWindowKind::metadata;
    Slot controller = services_.factory.makeWindow(kind, content);
    if (!controller) {
        fail("showMetadataWindow(withPath:)",
            tag ? QStringLiteral("Could not create a QRVTagWindowController instance.")
                : QStringLiteral("Could not create a QRVMetadataWindowController instance."));
        return;
    }
    classic_controls::QRVBaseWindowController& kept = keep(kind, std::move(controller), !tag);
    // Without a window there is nothing to close and so no willClose to empty the slot, which is
    // why it is reset by hand.
    if (!kept.window()) {
        fail("showMetadataWindow(withPath:)",
            QStringLiteral("tagWindowController.window is nil or metadataWindowController.window is nil."));
        // Destroys the controller at once, so `kept` must not be used after this.
        slot(kind).reset();
        return;
    }
    runModalSoon(kept);
    // Runs before the modal loop in spite of the order, since runModalSoon only schedules it.
    kept.updateViews();
}

void ItemWindows::showItemMailWindow(const QStringList& paths)
{
    TESSRA_LOG_INFO(windowsLogger(), "showItemMailWindow(withPaths:)", QStringLiteral("[AppDelegate] showItemMailWindow"));
    if (bringToFront(ItemWindowKind::itemMail)) {
        return;
    }
    const classic_records::QRVUsersManager::UserPointer user = services_.accountCache.me();
    if (!user) {
        fail("showItemMailWindow(withPaths:)", QStringLiteral("user is nil."));
        return;
    }
    // One path outside the volumes refuses the whole delivery, so no window opens with only part
    // of the selection.
    const std::optional<QStringList> remote = remotePathsOrRefuse("showItemMailWindow(withPaths:)", paths, *user);
    if (!remote) {
        return;
    }
    Slot controller = services_.factory.makeWindow(
        ItemWindowKind::itemMail, { .urls = classic_volumes::fileURLs(paths), .relativePaths = *remote });
    if (!controller) {
        fail("showItemMailWindow(withPaths:)", QStringLiteral("Could not create a QRVItemMailWindowController instance."));
        return;
    }
    // Checked before keep(), so on failure the local pointer destroys the controller and the slot
    // stays empty for the next try.
    if (!controller->window()) {
        fail("showItemMailWindow(withPaths:)", QStringLiteral("itemMailWindowController.window is nil."));
        return;
    }
    // The factory returns the base type and is supplied from outside. A controller of another
    // class gets no delegate but is still shown.
    if (auto* mail = dynamic_cast<classic_actions_views::QRVItemMailWindowController*>(controller.get())) {
        mail->setDelegate(deliveryOutcomes_.get());
    }
    runModalSoon(keep(ItemWindowKind::itemMail, std::move(controller), false));
}

void ItemWindows::showDirectItemMailWindow(const QStringList& paths)
{
    TESSRA_LOG_INFO(windowsLogger(), "showDirectItemMailWindow(withPaths:)",
        QStringLiteral("[AppDelegate] showDirectItemMailWindow"));
    // Asks the service for the sign-in state instead of fetching the user record, since no path
    // has to be mapped for that user. It comes before bringToFront, so a signed-out user gets the
    // alert even while such a window is open.
    if (!services_.isSignedIn()) {
        appkit::Alert alert;
        alert.style = appkit::AlertStyle::Warning;
        alert.messageText = texts::errorPleaseRetryAfterLoginToTessra();
        alert.buttonTitles = QStringList { QStringLiteral("OK"), texts::loginButtonAuthenticate() };
        const appkit::AlertResult answer = appkit::alertPresenter().runModal(alert);
        // Buttons count from 0, so 1 is the authenticate button and OK does nothing. A response
        // counts only if the alert was shown. Either way the request ends here, and the user has
        // to start the delivery again after signing in.
        if (answer.shown && answer.response == appkit::Alert::responseForButton(1)) {
            services_.showAuthWindow();
        }
        return;
    }
    if (bringToFront(ItemWindowKind::directItemMail)) {
        return;
    }
    // Local files to upload: no remote paths.
    Slot controller
        = services_.factory.makeWindow(ItemWindowKind::directItemMail, { .urls = classic_volumes::fileURLs(paths) });
    if (!controller) {
        fail("showDirectItemMailWindow(withPaths:)",
            QStringLiteral("Could not create a QRVDirectItemMailWindowController instance."));
        return;
    }
    // As with the item mail window, this test precedes keep() so that a controller without a
    // window never reaches the slot.
    if (!controller->window()) {
        fail("showDirectItemMailWindow(withPaths:)", QStringLiteral("directItemMailWindowController.window is nil."));
        return;
    }
    if (auto* direct = dynamic_cast<classic_actions_views::QRVDirectItemMailWindowController*>(controller.get())) {
        direct->setDirectItemMailDelegate(deliveryOutcomes_.get());
    }
    runModalSoon(keep(ItemWindowKind::directItemMail, std::move(controller), false));
}

void ItemWindows::showShareLinkWindow(const QStringList& paths)
{
    TESSRA_LOG_INFO(windowsLogger(), "showShareLinkWindow(withPaths:)", QStringLiteral("[AppDelegate] showShareLinkWindow"));
    if (bringToFront(ItemWindowKind::shareLink)) {
        return;
    }
    const classic_records::QRVUsersManager::UserPointer user = services_.accountCache.me();
    if (!user) {
        fail("showShareLinkWindow(withPaths:)", QStringLiteral("user is nil."));
        return;
    }
    // The window gets local URLs and remote paths as two lists in the same order, so entry i of
    // one belongs to entry i of the other.
    const std::optional<QStringList> remote = remotePathsOrRefuse("showShareLinkWindow(withPaths:)", paths, *user);
    if (!remote) {
        return;
    }
    Slot controller = services_.factory.makeWindow(
        ItemWindowKind::shareLink, { .urls = classic_volumes::fileURLs(paths), .relativePaths = *remote });
    if (!controller) {
        fail("showShareLinkWindow(withPaths:)", QStringLiteral("Could not create a QRVShareLinkWindowController instance."));
        return;
    }
    if (!controller->window()) {
        fail("showShareLinkWindow(withPaths:)", QStringLiteral("shareLinkWindowController.window is nil."));
        return;
    }
    // From here on the slot owns the controller and the local pointer is empty, so the rest goes
    // through the returned reference.
    classic_controls::QRVBaseWindowController& held = keep(ItemWindowKind::shareLink, std::move(controller), true);
    runModalSoon(held);
    held.updateViews();
}

// Takes an item record instead of a local path, so neither the path mapping nor the user look-up
// is needed.
void ItemWindows::showVideoStreamingWindow(const classic_records::QRVItem& item)
{
    TESSRA_LOG_INFO(windowsLogger(), "showVideoStreamingWindow(with:)",
        QStringLiteral("[AppDelegate] showVideoStreamingWindow"));
    if (bringToFront(ItemWindowKind::videoStreaming)) {
        return;
    }
    Slot controller = services_.factory.makeWindow(ItemWindowKind::videoStreaming, { .item = item });
    if (!controller) {
        fail("showVideoStreamingWindow(with:)",
            QStringLiteral("Could not create a QRVVideoStreamingWindowController instance."));
        return;
    }
    classic_controls::QRVBaseWindowController& held = keep(ItemWindowKind::videoStreaming, std::move(controller), true);
    // Not modal, and the program is not activated.
    if (QWidget* window = held.window()) {
        // Changing a window flag hides a widget that is visible, so show() has to follow.
        window->setWindowFlag(Qt::WindowStaysOnTopHint, false);
        window->show();
    }
    held.updateViews();
}

void ItemWindows::viewOnWeb(const QString& path)
{
    const classic_records::QRVUsersManager::UserPointer user = services_.accountCache.me();
    if (!user) {
        fail("viewOnWeb(withPath:)", QStringLiteral("user is nil."));
        return;
    }
    // Only the refusal matters here and the mapped list is dropped. The web path is worked out
    // below from the item's directory, with "/f" as its prefix.
    if (!remotePathsOrRefuse("viewOnWeb(withPath:)", { path }, *user)) {
        return;
    }
    // Serves as the page to fall back on: it is opened when there is no remote path, when that
    // path is empty or already this root, and when the look-up fails.
    const QString homeRoot = QStringLiteral("/f/0");
    const std::optional<QString> remote = classic_volumes::remotePath(
        classic_volumes::directoryPath(*classic_records::normalizedLocalPath(path)), *user, QStringLiteral("/f"));
    if (!remote || remote->isEmpty() || *remote == homeRoot) {
        services_.openUserPage(homeRoot);
        return;
    }
    // A folder: its identifier comes from the folder look-up, off the main thread.
    const QPointer<ItemWindows> self(this);
    // Both callbacks are to run on the main queue, passed as the last argument. This object may be
    // gone by then, so they hold a QPointer and test it before using the services.
    services_.restClient.folderIDForPath(
        *remote,
        [self](const QString& identifier) {
            if (self) {
                // The page is addressed by identifier and not by name: "123" opens "/f/123".
                self->services_.openUserPage(QStringLiteral("/f/") + identifier);
            }
        },
        [self](const foundation::Error& error) {
            // Logged even if this object is gone, as fail() needs none of its state; opening the
            // page does.
            fail("viewOnWeb(withPath:)", QStringLiteral("[AppDelegate] folder look-up failed: ") + error.localizedDescription());
            if (self) {
                self->services_.openUserPage(QStringLiteral("/f/0"));
            }
        },
        &foundation::mainQueue());
}

} // namespace tessra::classic_app
