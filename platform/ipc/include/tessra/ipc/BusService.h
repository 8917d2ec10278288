#pragma once

#include "tessra/ipc/IpcError.h"
#include "tessra/ipc/TrustedPrograms.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <map>
#include <memory>
#include <set>

class QDBusServiceWatcher;

namespace tessra::ipc {

// D-Bus error names our services answer with.
inline constexpr char kErrorAccessDenied[] = "org.freedesktop.DBus.Error.AccessDenied";
inline constexpr char kErrorInvalidArgs[] = "org.freedesktop.DBus.Error.InvalidArgs";
inline constexpr char kErrorUnknownMethod[] = "org.freedesktop.DBus.Error.UnknownMethod";
inline constexpr char kErrorNoReply[] = "com.harrowfield.tessra.Error.NoReply";

// One call to a service method. Copies share the call; the first reply wins
// and later ones are ignored. Replying works from any thread. When the last
// copy goes without a reply, the caller gets the error kErrorNoReply rather
// than waiting for its timeout.
class BusRequest {
public:
    QString method() const;
    QVariantList arguments() const;
    // The unique bus name of the calling connection, and the user it runs as.
    QString caller() const;
    uint callerUid() const;

    void reply(const QVariantList& values = {}) const;
    void replyError(const QString& errorName, const QString& text) const;
    bool hasReplied() const;

private:
    friend class BusService;
    class State;
    explicit BusRequest(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// An object exported on the bus under a well-known name, whose methods are
// answered later (delayed replies) by handlers. Every call is checked first:
// the caller must run as the allowed user (by default ours) or gets
// kErrorAccessDenied (introspection included); then an unknown method gets
// kErrorUnknownMethod and arguments of the wrong signature kErrorInvalidArgs,
// without reaching a handler. Lives in the thread that runs the handlers (normally the main one).
class BusService : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const BusRequest&)>;

    BusService(QDBusConnection connection, QString objectPath, QString interfaceName, QObject* parent = nullptr);
    ~BusService() override;

    // `inSignature` is the D-Bus signature the arguments must have ("" for none);
    // `outSignature` describes the reply for introspection, and `argumentNames`
    // (the in arguments, then the out ones; may be short or empty) name them there.
    void addMethod(const QString& name, const QString& inSignature, const QString& outSignature, Handler handler,
        const QStringList& argumentNames = {});

    using PropertyGetter = std::function<QVariant()>;
    // A read-only property of the interface, read through
    // org.freedesktop.DBus.Properties (Get, GetAll) under the same checks.
    void addProperty(const QString& name, const QString& signature, PropertyGetter getter);
    // Announces the property's current value (PropertiesChanged).
    void notifyPropertyChanged(const QString& name);

    // Only callers running as this user are served.
    void setAllowedUid(uint uid);

    // `method` serves only callers whose executable is one of `programs`;
    // others get kErrorAccessDenied before their arguments are looked at.
    void restrictToPrograms(const QString& method, TrustedPrograms programs);

    // Exports the object and takes the name; NameTaken when another connection has it.
    // An empty name exports the object only: callers reach it by our unique name.
    IpcStatus publish(const QString& wellKnownName);

    const QDBusConnection& connection() const { return connection_; }

Q_SIGNALS:
    // A connection that called this service has left the bus; state kept for it can go.
    void callerDisconnected(const QString& uniqueName);
    // Our own connection to the bus is gone (the bus ended): nobody can call
    // the service any more.
    void connectionLost();

private:
    class Exported;
    friend class Exported;

    struct Method {
        QString inSignature;
        QString outSignature;
        Handler handler;
        QStringList argumentNames;
    };

    struct Property {
        QString signature;
        PropertyGetter getter;
    };

    void handleCall(const QDBusMessage& message);
    Q_SLOT void handleBusDisconnection();
    void answerPropertyCall(const QDBusMessage& message);
    void dispatch(const QDBusMessage& message, uint callerUid);
    void dispatchToProgram(const QDBusMessage& message, uint callerUid, const QString& executable);
    void invoke(const QDBusMessage& message, uint callerUid);
    void rememberCaller(const QString& uniqueName, uint uid);
    QString introspection() const;

    QDBusConnection connection_;
    QString objectPath_;
    QString interfaceName_;
    QString wellKnownName_;
    bool registered_ = false;
    uint allowedUid_;
    std::map<QString, Method> methods_;
    std::map<QString, Property> properties_;
    std::map<QString, uint> callerUids_;
    std::map<QString, TrustedPrograms> restrictedMethods_;
    std::map<QString, QString> callerExecutables_;
    std::unique_ptr<Exported> exported_;
    QDBusServiceWatcher* callerWatcher_;
};

} // namespace tessra::ipc
