#pragma once

#include "tessra/system/GlobalHotKey.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QVariantMap>

#include <functional>

namespace tessra::system {

// One shortcut bound through the desktop portal's GlobalShortcuts interface:
// a session is created, the shortcut bound in it with its preferred trigger,
// and the portal's Activated signal for it calls `activated`. The session is
// closed with the object.
class PortalGlobalShortcut final : public QObject {
    Q_OBJECT
public:
    static inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString interfaceName = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

    // Whether the bus offers the interface (a portal whose backend has no
    // global shortcuts does not export it); `done` runs unless `context` went first.
    static void probe(const QDBusConnection& bus, QObject* context, std::function<void(bool offered)> done);

    PortalGlobalShortcut(QDBusConnection bus, HotKeyCombination combination, std::function<void()> activated);
    ~PortalGlobalShortcut() override;

    // Creates the session and binds the shortcut; `done` gets an empty text
    // once bound, else why not. Called once.
    void bind(std::function<void(const QString& problem)> done);

private Q_SLOTS:
    void requestResponse(uint response, const QVariantMap& results);
    void shortcutActivated(
        const QDBusObjectPath& session, const QString& shortcut, qulonglong timestamp, const QVariantMap& options);

private:
    using ResponseHandler = std::function<void(uint response, const QVariantMap& results)>;
    // Calls a portal method that answers through a request object; its
    // Response is listened for before the call, as the portal asks.
    void request(const QString& method, QVariantList arguments, QVariantMap options, ResponseHandler handler);
    void stopListening();
    void sessionCreated(uint response, const QVariantMap& results);
    void shortcutsBound(uint response, const QVariantMap& results);
    void finish(const QString& problem);

    QDBusConnection bus_;
    HotKeyCombination combination_;
    std::function<void()> activated_;
    std::function<void(const QString&)> done_;
    QString requestPath_;
    ResponseHandler pendingResponse_;
    QString sessionHandle_;
    bool bound_ = false;
};

} // namespace tessra::system
