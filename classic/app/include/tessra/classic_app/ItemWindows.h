#pragma once

#include <tessra/classic_controls/QRVBaseWindowController.h>
#include <tessra/classic_records/QRVItem.h>
#include <tessra/classic_records/QRVUsersManager.h>
#include <tessra/foundation/Clock.h>

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tessra::zvwsdk {
class ZVWRestClient;
}

namespace tessra::classic_app {

enum class ItemWindowKind { comment, metadata, tag, itemMail, directItemMail, shareLink, videoStreaming };

// What a new item window is given.
struct ItemWindowContent {
    QList<QUrl> urls = {}; // one for the comment, metadata and tag windows
    std::optional<QString> relativePath = {};
    QStringList relativePaths = {}; // paired with `urls` where both are given
    std::optional<classic_records::QRVItem> item = {}; // the video window's
};

// Makes the item windows of the modules that own them. None: the window
// could not be made.
class ItemWindowFactory {
public:
    virtual ~ItemWindowFactory() = default;
    virtual std::unique_ptr<classic_controls::QRVBaseWindowController> makeWindow(
        ItemWindowKind kind, const ItemWindowContent& content)
        = 0;
};

// Every kind from the module that owns it: the comment window, the metadata, tag,
// share-link and item mail windows, and the video window for `content.item`.
class DefaultItemWindowFactory final : public ItemWindowFactory {
public:
    DefaultItemWindowFactory(zvwsdk::ZVWRestClient& client, classic_records::QRVUsersManager& accountCache);
    std::unique_ptr<classic_controls::QRVBaseWindowController> makeWindow(
        ItemWindowKind kind, const ItemWindowContent& content) override;

private:
    zvwsdk::ZVWRestClient& client_;
    classic_records::QRVUsersManager& accountCache_;
};

struct ItemWindowServices {
    ItemWindowFactory& factory;
    const classic_records::QRVUsersManager& accountCache;
    zvwsdk::ZVWRestClient& restClient;
    foundation::Clock& clock;
    // A stored login, then the backend library's.
    std::function<bool()> isSignedIn;
    // For the current host; nothing without one.
    std::function<void()> showAuthWindow;
    std::function<void(const QString& redirectPath)> openUserPage;
};

// Turns local paths on the mounted volumes into the item windows, one of
// each kind at a time (comment windows one per item), and tells the user of
// the deliveries they send. Main thread.
class ItemWindows final : public QObject {
    Q_OBJECT
public:
    explicit ItemWindows(ItemWindowServices services, QObject* parent = nullptr);
    ~ItemWindows() override;

    void showCommentWindow(const QString& path);
    void showMetadataWindow(const QString& path);
    void showItemMailWindow(const QStringList& paths);
    void showDirectItemMailWindow(const QStringList& paths);
    void showShareLinkWindow(const QStringList& paths);
    void showVideoStreamingWindow(const classic_records::QRVItem& item);
    void viewOnWeb(const QString& path);

    classic_controls::QRVBaseWindowController* controller(ItemWindowKind kind) const;
    int commentWindowCount() const { return static_cast<int>(comments_.size()); }

private:
    struct Comment {
        QUrl url;
        std::unique_ptr<classic_controls::QRVBaseWindowController> controller;
    };
    using Slot = std::unique_ptr<classic_controls::QRVBaseWindowController>;
    class DeliveryOutcomes;

    Slot& slot(ItemWindowKind kind);
    bool bringToFront(ItemWindowKind kind);
    // Keeps the controller and releases it when its window closes.
    classic_controls::QRVBaseWindowController& keep(ItemWindowKind kind, Slot controller, bool dispose);
    void runModalSoon(classic_controls::QRVBaseWindowController& controller);
    // The remote paths of all `paths`, in order. None when one of them has
    // none (outside the volumes, or not plain): that one is logged and named
    // in one alert, and the command opens nothing.
    std::optional<QStringList> remotePathsOrRefuse(
        const char* function, const QStringList& paths, const classic_records::QRVUser& user) const;

    ItemWindowServices services_;
    // The item mail windows' delegate.
    std::unique_ptr<DeliveryOutcomes> deliveryOutcomes_;
    Slot metadata_;
    Slot tag_;
    Slot itemMail_;
    Slot directItemMail_;
    Slot shareLink_;
    Slot videoStreaming_;
    std::vector<Comment> comments_;
};

// Whether the path lies in the user's personal folder: its first component
// below the volumes root is the folder's volume name.
bool isInPersonalFolder(const QString& path, const classic_records::QRVUser& user);

} // namespace tessra::classic_app
