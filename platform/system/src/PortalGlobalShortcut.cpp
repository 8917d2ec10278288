/*
 * Binds one global shortcut in a chain of asynchronous portal calls. bind() asks for a session,
 * sessionCreated() stores its handle and asks for the binding, and shortcutsBound() completes it.
 * Both steps go through request(), which works out the object path the answer will come from and
 * listens there. One request is outstanding at a time, described by requestPath_ and
 * pendingResponse_. Success and failure both end in finish(), which hands the outcome to the
 * callback given to bind().
 */
#include "PortalGlobalShortcut.h"

#include <tessra/logging/Logger.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

#include <atomic>
#include <unistd.h>

namespace {

// One entry of the portal's a(sa{sv}) shortcut lists.
struct PortalShortcut {
    QString identifier;
    QVariantMap properties;
};

// The field order must match the reading operator below, as D-Bus structures carry no field names.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.identifier << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.identifier >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(PortalShortcut)

namespace tessra::system {
namespace {

const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");
constexpr int callTimeout = 10000;

logging::Logger portalLogger()
{
    return logging::Logger(QStringLiteral("platform"), QStringLiteral("GlobalHotKey"));
}

void registerTypes()
{
    // Qt can marshal the structure and its list only after both are registered. The static
    // initialiser runs once per process, even with several threads.
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
        return true;
    }();
    (void)registered;
}

// A token unique in this process, for the request and session object paths.
QString newToken()
{
    static std::atomic<int> counter { 0 };
    // In process 4711 the first tokens are tessra4711_1 and tessra4711_2. Letters, digits and
    // underscores are all that an object path element allows.
    return QStringLiteral("tessra%1_%2").arg(::getpid()).arg(++counter);
}

// Accepts a handle sent either as an object path or as a plain string. A missing value gives an
// empty text, which sessionCreated() treats as failure.
QString handleText(const QVariant& value)
{
    return value.userType() == qMetaTypeId<QDBusObjectPath>() ? value.value<QDBusObjectPath>().path()
                                                              : value.toString();
}

} // namespace

void PortalGlobalShortcut::probe(const QDBusConnection& bus, QObject* context, std::function<void(bool)> done)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        service, objectPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    // The version's value is never looked at; that it can be read at all is the answer.
    get << interfaceName << QStringLiteral("version");
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(get, callTimeout), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, done = std::move(done)] {
        watcher->deleteLater();
        done(!watcher->isError());
    });
}

PortalGlobalShortcut::PortalGlobalShortcut(
    QDBusConnection bus, HotKeyCombination combination, std::function<void()> activated)
    : bus_(std::move(bus))
    , combination_(std::move(combination))
    , activated_(std::move(activated))
{
    registerTypes();
}

PortalGlobalShortcut::~PortalGlobalShortcut()
{
    // A bind still in flight ends silently here: its callback is destroyed without being called.
    stopListening();
    // The Activated subscription is made only once a session handle is stored, so without one
    // there is nothing to undo or close.
    if (!sessionHandle_.isEmpty()) {
        bus_.disconnect(service, objectPath, interfaceName, QStringLiteral("Activated"), this,
            SLOT(shortcutActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        // Closing the session gives the shortcut back to the desktop.
        bus_.send(QDBusMessage::createMethodCall(service, sessionHandle_, sessionInterface, QStringLiteral("Close")));
    }
}

void PortalGlobalShortcut::bind(std::function<void(const QString&)> done)
{
    done_ = std::move(done);
    // This token names the session; request() adds another one under handle_token for the request
    // object.
    request(QStringLiteral("CreateSession"), {}, { { QStringLiteral("session_handle_token"), newToken() } },
        [this](uint response, const QVariantMap& results) { sessionCreated(response, results); });
}

void PortalGlobalShortcut::request(
    const QString& method, QVariantList arguments, QVariantMap options, ResponseHandler handler)
{
    const QString token = newToken();
    options.insert(QStringLiteral("handle_token"), token);
    // The portal derives the request path from the caller's unique bus name, without the colon and
    // with dots as underscores. For :1.42 and token tessra4711_2 the path ends in
    // request/1_42/tessra4711_2.
    QString sender = bus_.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    requestPath_ = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    pendingResponse_ = std::move(handler);
    bus_.connect(service, requestPath_, requestInterface, QStringLiteral("Response"), this,
        SLOT(requestResponse(uint, QVariantMap)));

    QDBusMessage call = QDBusMessage::createMethodCall(service, objectPath, interfaceName, method);
    arguments << options;
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, callTimeout), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, method, asked = requestPath_] {
        watcher->deleteLater();
        // The answer can overtake the reply; by then another request may be
        // waiting, and this late reply is not about it.
        if (requestPath_ != asked)
            return;
        const QDBusMessage reply = watcher->reply();
        if (reply.type() == QDBusMessage::ErrorMessage) {
            // Listening stops before the caller hears of the failure, so a late Response finds no
            // handler to run.
            stopListening();
            finish(method + QStringLiteral(" failed: ") + reply.errorMessage());
            return;
        }
        // A portal older than the handle tokens answers on a path of its own.
        const QString path = reply.arguments().value(0).value<QDBusObjectPath>().path();
        // Skipped once the answer has been handled. Otherwise the subscription moves to the
        // returned path, and requestPath_ has to move with it so that stopListening() removes the
        // right one.
        if (!path.isEmpty() && path != requestPath_ && pendingResponse_) {
            bus_.disconnect(service, requestPath_, requestInterface, QStringLiteral("Response"), this,
                SLOT(requestResponse(uint, QVariantMap)));
            requestPath_ = path;
            bus_.connect(service, requestPath_, requestInterface, QStringLiteral("Response"), this,
                SLOT(requestResponse(uint, QVariantMap)));
        }
    });
}

void PortalGlobalShortcut::stopListening()
{
    // With no request outstanding the bus is left alone. Clearing the path also makes a method
    // reply that arrives after the answer return early in request().
    if (!requestPath_.isEmpty()) {
        bus_.disconnect(service, requestPath_, requestInterface, QStringLiteral("Response"), this,
            SLOT(requestResponse(uint, QVariantMap)));
        requestPath_.clear();
    }
    pendingResponse_ = nullptr;
}

void PortalGlobalShortcut::requestResponse(uint response, const QVariantMap& results)
{
    // The handler is moved out and the old request cleared before it runs, because
    // sessionCreated() starts the next request from inside it. Clearing afterwards would wipe the
    // path and handler just set for BindShortcuts.
    ResponseHandler handler = std::move(pendingResponse_);
    stopListening();
    if (handler) {
        handler(response, results);
    }
}

void PortalGlobalShortcut::sessionCreated(uint response, const QVariantMap& results)
{
    const QString handle = handleText(results.value(QStringLiteral("session_handle")));
    // Response 0 is the portal's code for success; a success without a handle is unusable and
    // fails as well.
    if (response != 0 || handle.isEmpty()) {
        finish(QStringLiteral("the portal created no session (response %1)").arg(response));
        return;
    }
    sessionHandle_ = handle;
    // Subscribed before the binding is asked for; activations that come before bound_ is set are
    // dropped in shortcutActivated().
    bus_.connect(service, objectPath, interfaceName, QStringLiteral("Activated"), this,
        SLOT(shortcutActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    const QList<PortalShortcut> shortcuts { { combination_.identifier,
        { { QStringLiteral("description"), combination_.description },
            { QStringLiteral("preferred_trigger"), combination_.portalTrigger() } } } };
    // The third argument is the parent window identifier, and request() appends the options as the
    // fourth. The order is fixed by the portal's method signature.
    request(QStringLiteral("BindShortcuts"),
        { QVariant::fromValue(QDBusObjectPath(sessionHandle_)), QVariant::fromValue(shortcuts), QString() }, {},
        [this](uint response, const QVariantMap& results) { shortcutsBound(response, results); });
}

void PortalGlobalShortcut::shortcutsBound(uint response, const QVariantMap& results)
{
    if (response != 0) {
        finish(QStringLiteral("the portal did not bind the shortcut (response %1)").arg(response));
        return;
    }
    QString trigger;
    const auto bound = qdbus_cast<QList<PortalShortcut>>(results.value(QStringLiteral("shortcuts")));
    // The desktop may have assigned another trigger than the preferred one; the text found here
    // serves the log line only.
    for (const PortalShortcut& shortcut : bound) {
        if (shortcut.identifier == combination_.identifier) {
            trigger = shortcut.properties.value(QStringLiteral("trigger_description")).toString();
        }
    }
    TESSRA_LOG_INFO(portalLogger(), "bind",
        QStringLiteral("[GlobalHotKey] \"%1\" bound through the desktop portal%2")
            .arg(combination_.identifier, trigger.isEmpty() ? QString() : QStringLiteral(" as ") + trigger));
    // Set before finish(), so activations already pass when the caller's callback runs.
    bound_ = true;
    finish({});
}

void PortalGlobalShortcut::shortcutActivated(
    const QDBusObjectPath& session, const QString& shortcut, qulonglong /*timestamp*/, const QVariantMap& /*options*/)
{
    // Activated comes from the portal's common object path, not from the session's, so both the
    // session handle and the identifier are compared.
    if (bound_ && session.path() == sessionHandle_ && shortcut == combination_.identifier && activated_) {
        activated_();
    }
}

void PortalGlobalShortcut::finish(const QString& problem)
{
    // Taking the callback out first makes any further finish() do nothing, even one made from
    // within the callback.
    if (auto done = std::exchange(done_, nullptr)) {
        done(problem);
    }
}

} // namespace tessra::system
