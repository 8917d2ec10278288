/*
 * Serves one object on a D-Bus connection, answering introspection and property reads itself and
 * handing declared methods to registered handlers. A call enters through a virtual object, waits
 * until the caller's user id is known and is compared with the allowed user. It is then matched by
 * interface and method name, for restricted methods by the caller's executable, and by signature
 * before the handler runs. User ids and executables are cached per unique bus name until that name
 * leaves the bus. The handler receives a BusRequest, whose shared state lets at most one answer
 * out and sends an error if none was given.
 */
#include "tessra/ipc/BusService.h"

#include "tessra/ipc/BusPeers.h"

#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <algorithm>
#include <atomic>

namespace tessra::ipc {

namespace {

// Where the complete type starting at `index` ends.
qsizetype completeTypeEnd(const QString& signature, qsizetype index)
{
    // Ends the recursion: an 'a' as the last character asks for the type after it and gets the
    // size back instead of an out-of-range read.
    if (index >= signature.size()) {
        return signature.size();
    }
    const QChar first = signature[index];
    // An array is 'a' plus one complete type, so it ends where its element ends. For "a{sv}" from
    // 0, the inner call at 1 sees '{', steps over 's' and 'v' to the '}' at 4 and returns 5.
    if (first == QLatin1Char('a')) {
        return completeTypeEnd(signature, index + 1);
    }
    if (first == QLatin1Char('(') || first == QLatin1Char('{')) {
        const QChar close = first == QLatin1Char('(') ? QLatin1Char(')') : QLatin1Char('}');
        ++index;
        // Moves by whole types instead of searching for the next closing sign, so the first ')' in
        // "((ii)s)" is consumed by the recursion and does not end the outer structure.
        while (index < signature.size() && signature[index] != close) {
            index = completeTypeEnd(signature, index);
        }
        // With the closing sign missing the loop stops at the size, and the minimum keeps the
        // result from going one past it.
        return std::min(index + 1, signature.size());
    }
    return index + 1;
}

// "sa{sv}i" gives "s", "a{sv}", "i": introspection lists arguments one by one.
QStringList completeTypes(const QString& signature)
{
    QStringList types;
    // For an index inside the string completeTypeEnd() returns at least index + 1, so the loop
    // ends even on a malformed signature.
    for (qsizetype index = 0; index < signature.size();) {
        const qsizetype end = completeTypeEnd(signature, index);
        types.append(signature.mid(index, end - index));
        index = end;
    }
    return types;
}

} // namespace

// Shared through a shared_ptr by whoever holds the request, so the call stays open until it is
// answered or the last holder lets go.
class BusRequest::State {
public:
    State(QDBusConnection connection, QDBusMessage message, uint callerUid)
        : connection(std::move(connection))
        , message(std::move(message))
        , callerUid(callerUid)
    {
    }
    ~State()
    {
        // Without this error a handler that drops its request would leave the caller waiting for
        // its own timeout.
        if (!replied.exchange(true)) {
            connection.send(message.createErrorReply(
                QLatin1String(kErrorNoReply), QStringLiteral("the service dropped the call without replying")));
        }
    }
    // A copy would have its own flag and its own destructor, and could answer the same call a
    // second time.
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    void send(const QDBusMessage& reply)
    {
        // exchange() sets the flag and returns the old value in one step, so of several threads
        // answering at once only one sees false and sends.
        if (!replied.exchange(true)) {
            connection.send(reply);
        }
    }

    QDBusConnection connection;
    const QDBusMessage message;
    const uint callerUid;
    std::atomic<bool> replied { false };
};

BusRequest::BusRequest(std::shared_ptr<State> state)
    : state_(std::move(state))
{
}

QString BusRequest::method() const
{
    return state_->message.member();
}

QVariantList BusRequest::arguments() const
{
    return state_->message.arguments();
}

// For a received call this is the sender's unique bus name, the same key that BusService uses for
// its caller caches.
QString BusRequest::caller() const
{
    return state_->message.service();
}

uint BusRequest::callerUid() const
{
    return state_->callerUid;
}

// The reply is built from the stored call, which ties it to the right caller and call. After an
// earlier reply or error it is silently dropped.
void BusRequest::reply(const QVariantList& values) const
{
    state_->send(state_->message.createReply(values));
}

void BusRequest::replyError(const QString& errorName, const QString& text) const
{
    state_->send(state_->message.createErrorReply(errorName, text));
}

// Turns true just before the message is handed to the connection: it tells that an answer was
// claimed, not that it arrived.
bool BusRequest::hasReplied() const
{
    return state_->replied.load();
}

// The object the bus sees; every call on its path goes to the service.
class BusService::Exported final : public QDBusVirtualObject {
public:
    explicit Exported(BusService& service)
        : service_(service)
    {
    }

    QString introspect(const QString&) const override { return service_.introspection(); }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        service_.handleCall(message);
        return true; // every call gets its answer from the service, now or later
    }

private:
    BusService& service_;
};

// Nothing is exported yet, so methods and properties can be declared before publish() puts the
// object on the bus. The allowed user is BusPeers::currentUid() until setAllowedUid() changes it.
BusService::BusService(QDBusConnection connection, QString objectPath, QString interfaceName, QObject* parent)
    : QObject(parent)
    , connection_(std::move(connection))
    , objectPath_(std::move(objectPath))
    , interfaceName_(std::move(interfaceName))
    , allowedUid_(BusPeers::currentUid())
    , exported_(std::make_unique<Exported>(*this))
    , callerWatcher_(new QDBusServiceWatcher(QString(), connection_, QDBusServiceWatcher::WatchForUnregistration, this))
{
    connect(callerWatcher_, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString& name) {
        callerWatcher_->removeWatchedService(name);
        callerExecutables_.erase(name);
        // An entry in callerUids_ marks a known caller. Emitting only when one was erased keeps
        // callerDisconnected to once per departure, even if the owner query in rememberCaller()
        // notices the same one.
        if (callerUids_.erase(name) > 0) {
            Q_EMIT callerDisconnected(name);
        }
    });
    // libdbus tells of a lost connection with this local signal.
    connection_.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
        QStringLiteral("org.freedesktop.DBus.Local"), QStringLiteral("Disconnected"), this,
        SLOT(handleBusDisconnection()));
}

void BusService::handleBusDisconnection()
{
    Q_EMIT connectionLost();
}

BusService::~BusService()
{
    // The name goes before the object, so that nobody reaches the name and finds no object behind
    // it. Both steps depend on what publish() completed.
    if (!wellKnownName_.isEmpty()) {
        connection_.unregisterService(wellKnownName_);
    }
    if (registered_) {
        connection_.unregisterObject(objectPath_);
    }
}

// Declaring a name again replaces the earlier entry. The in signature is compared with each call
// before the handler runs, while the out signature and the argument names only feed
// introspection().
void BusService::addMethod(const QString& name, const QString& inSignature, const QString& outSignature,
    Handler handler, const QStringList& argumentNames)
{
    methods_[name] = Method { inSignature, outSignature, std::move(handler), argumentNames };
}

// No value is stored: the getter runs for each read and each change signal. The signature only
// goes into the introspection; what a reader receives has the type of the getter's QVariant.
void BusService::addProperty(const QString& name, const QString& signature, PropertyGetter getter)
{
    properties_[name] = Property { signature, std::move(getter) };
}

void BusService::notifyPropertyChanged(const QString& name)
{
    const auto property = properties_.find(name);
    // An unknown name or an unpublished object is passed over quietly, so changes may be reported
    // before publish().
    if (property == properties_.end() || !registered_) {
        return;
    }
    QDBusMessage signal = QDBusMessage::createSignal(
        objectPath_, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
    // The arguments are the interface, the changed values and the names of properties invalidated
    // without a value. The new value is sent along, so the last list stays empty.
    signal << interfaceName_ << QVariantMap { { name, property->second.getter() } } << QStringList();
    connection_.send(signal);
}

void BusService::answerPropertyCall(const QDBusMessage& message)
{
    const QVariantList arguments = message.arguments();
    const bool ours = !arguments.isEmpty() && arguments.first().toString() == interfaceName_;
    if (message.member() == QLatin1String("GetAll") && message.signature() == QLatin1String("s")) {
        QVariantMap values;
        // A foreign interface name gives an empty map here, whereas Get reports an error for it.
        if (ours) {
            for (const auto& [name, property] : properties_) {
                values.insert(name, property.getter());
            }
        }
        connection_.send(message.createReply(QVariant::fromValue(values)));
        return;
    }
    if (message.member() == QLatin1String("Get") && message.signature() == QLatin1String("ss")) {
        // The signature "ss" guarantees that at(1) exists. For a foreign interface the lookup is
        // skipped, and end() leads to the same error as an unknown property.
        const auto property = ours ? properties_.find(arguments.at(1).toString()) : properties_.end();
        if (property == properties_.end()) {
            connection_.send(message.createErrorReply(QLatin1String(kErrorInvalidArgs),
                QStringLiteral("no property %1 in interface %2").arg(arguments.at(1).toString(), arguments.at(0).toString())));
            return;
        }
        // Get has to return a variant. Without the QDBusVariant wrapper the value would go out as
        // its own type, for example "s" instead of "v".
        connection_.send(message.createReply(QVariant::fromValue(QDBusVariant(property->second.getter()))));
        return;
    }
    // Refused whatever the arguments are, since addProperty() takes no setter.
    if (message.member() == QLatin1String("Set")) {
        connection_.send(message.createErrorReply(
            QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"), QStringLiteral("the properties are read-only")));
        return;
    }
    connection_.send(message.createErrorReply(QLatin1String(kErrorUnknownMethod),
        QStringLiteral("no method %1 in interface %2").arg(message.member(), message.interface())));
}

// Needs no clearing of the caches: they hold who a caller is, not whether it is allowed, and
// dispatch() compares anew for each call.
void BusService::setAllowedUid(uint uid)
{
    allowedUid_ = uid;
}

// Adds a check on the caller's executable to the user check. The method need not be declared yet,
// a second call replaces the set, and an empty set refuses every program.
void BusService::restrictToPrograms(const QString& method, TrustedPrograms programs)
{
    restrictedMethods_[method] = std::move(programs);
}

// The object is exported before the name is claimed, because clients may call as soon as the name
// appears. With an empty name only the object is exported, reachable through the connection's
// unique name.
IpcStatus BusService::publish(const QString& wellKnownName)
{
    const QString operation = QStringLiteral("publish ") + wellKnownName;
    if (!connection_.isConnected()) {
        return IpcError { IpcErrorKind::NotConnected, operation, {}, {} };
    }
    if (registered_) {
        return IpcError { IpcErrorKind::InvalidArgument, operation, QStringLiteral("already published"), {} };
    }
    // SingleNode hands over calls to objectPath_ itself, not to paths below it.
    if (!connection_.registerVirtualObject(objectPath_, exported_.get(), QDBusConnection::SingleNode)) {
        return IpcError { IpcErrorKind::InvalidArgument, operation,
            QStringLiteral("cannot export an object at %1").arg(objectPath_), {} };
    }
    registered_ = true;
    if (wellKnownName.isEmpty()) {
        return IpcDone {};
    }
    if (!connection_.registerService(wellKnownName)) {
        // Takes the export back, so that a later publish(), perhaps with another name, is not
        // refused as already published.
        connection_.unregisterObject(objectPath_);
        registered_ = false;
        return IpcError { IpcErrorKind::NameTaken, operation, connection_.lastError().message(),
            connection_.lastError().name() };
    }
    // Stored only once the name is ours, so the destructor does not try to release a name that
    // another connection owns.
    wellKnownName_ = wellKnownName;
    return IpcDone {};
}

void BusService::handleCall(const QDBusMessage& message)
{
    if (message.type() != QDBusMessage::MethodCallMessage) {
        return;
    }
    // The caller's user first: another user learns nothing, not even which methods exist.
    const auto known = callerUids_.find(message.service());
    if (known != callerUids_.end()) {
        dispatch(message, known->second);
        return;
    }
    // The message is captured by value because it may have to be answered after this method has
    // returned. Several calls from a new caller can each start such a query; rememberCaller()
    // copes with the repeated answers.
    BusPeers::queryUnixUser(connection_, message.service(), this, [this, message](const IpcResult<uint>& uid) {
        if (!uid) {
            connection_.send(message.createErrorReply(
                QLatin1String(kErrorAccessDenied), QStringLiteral("cannot learn the caller's user")));
            return;
        }
        // Comes before dispatch(), whose executable query later takes an entry in callerUids_ as
        // the sign that the caller is still there.
        rememberCaller(message.service(), uid.value());
        dispatch(message, uid.value());
    });
}

void BusService::dispatch(const QDBusMessage& message, uint callerUid)
{
    if (callerUid != allowedUid_) {
        connection_.send(message.createErrorReply(
            QLatin1String(kErrorAccessDenied), QStringLiteral("the service serves only its own user")));
        return;
    }
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Introspectable")
        && message.member() == QLatin1String("Introspect")) {
        // introspection() yields a bare interface element, hence the node around it.
        connection_.send(message.createReply(QStringLiteral("<node>%1</node>").arg(introspection())));
        return;
    }
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
        answerPropertyCall(message);
        return;
    }
    const auto method = methods_.find(message.member());
    // D-Bus lets a caller leave the interface out; the method name alone then decides.
    if ((!message.interface().isEmpty() && message.interface() != interfaceName_) || method == methods_.end()) {
        connection_.send(message.createErrorReply(QLatin1String(kErrorUnknownMethod),
            QStringLiteral("no method %1 in interface %2").arg(message.member(), message.interface())));
        return;
    }
    const auto restricted = restrictedMethods_.find(message.member());
    if (restricted == restrictedMethods_.end()) {
        invoke(message, callerUid);
        return;
    }
    if (const auto known = callerExecutables_.find(message.service()); known != callerExecutables_.end()) {
        dispatchToProgram(message, callerUid, known->second);
        return;
    }
    queryExecutable(connection_, message.service(), this, [this, message, callerUid](const IpcResult<QString>& executable) {
        if (!executable) {
            connection_.send(message.createErrorReply(
                QLatin1String(kErrorAccessDenied), QStringLiteral("cannot tell which program calls")));
            return;
        }
        // Kept while the caller's connection lives: a connection stays with its process.
        if (callerUids_.count(message.service()) != 0) {
            // If the caller left during the query, both caches have been cleared already, and an
            // entry added now would not be erased again.
            callerExecutables_.emplace(message.service(), executable.value());
        }
        dispatchToProgram(message, callerUid, executable.value());
    });
}

void BusService::dispatchToProgram(const QDBusMessage& message, uint callerUid, const QString& executable)
{
    // Looked up afresh, since restrictToPrograms() may have replaced the set while the executable
    // was being queried.
    const auto restricted = restrictedMethods_.find(message.member());
    if (restricted != restrictedMethods_.end() && !restricted->second.contains(executable)) {
        connection_.send(message.createErrorReply(QLatin1String(kErrorAccessDenied),
            QStringLiteral("%1 is served only to the suite's own programs").arg(message.member())));
        return;
    }
    invoke(message, callerUid);
}

void BusService::invoke(const QDBusMessage& message, uint callerUid)
{
    const auto method = methods_.find(message.member());
    if (method == methods_.end()) {
        return;
    }
    // An exact match lets handlers read arguments by position and type: a method declared with
    // "su" is not run for "si" or for a call without arguments.
    if (message.signature() != method->second.inSignature) {
        connection_.send(message.createErrorReply(QLatin1String(kErrorInvalidArgs),
            QStringLiteral("%1 takes arguments '%2', not '%3'")
                .arg(message.member(), method->second.inSignature, message.signature())));
        return;
    }
    // The state holds its own copies of connection and message, so the handler may keep the
    // request and answer after it has returned.
    method->second.handler(BusRequest(std::make_shared<BusRequest::State>(connection_, message, callerUid)));
}

void BusService::rememberCaller(const QString& uniqueName, uint uid)
{
    // Of two calls waiting for the same caller's user id, the second answer finds the entry and
    // stops here, so the watch and the owner query are set up once.
    if (!callerUids_.emplace(uniqueName, uid).second) {
        return;
    }
    callerWatcher_->addWatchedService(uniqueName);
    // The caller may have left before the watch was in place.
    BusPeers::queryNameOwner(connection_, uniqueName, this, [this, uniqueName](const IpcResult<QString>& owner) {
        // Only a definite absence counts as leaving; a timeout or another error keeps the entry.
        // The erase comes last in the condition, so it does not happen in those cases.
        if (!owner && owner.error().kind == IpcErrorKind::NoSuchService && callerUids_.erase(uniqueName) > 0) {
            callerExecutables_.erase(uniqueName);
            callerWatcher_->removeWatchedService(uniqueName);
            Q_EMIT callerDisconnected(uniqueName);
        }
    });
}

QString BusService::introspection() const
{
    QString xml = QStringLiteral("<interface name=\"%1\">").arg(interfaceName_);
    for (const auto& [name, method] : methods_) {
        xml += QStringLiteral("<method name=\"%1\">").arg(name);
        // Runs on across both signatures, so the names list the in arguments first and then the
        // out ones. With in "sa{sv}" and out "b", the third name belongs to the "b".
        qsizetype position = 0;
        const auto addArguments = [&xml, &position, &method](const QString& signature, const char* direction) {
            for (const QString& type : completeTypes(signature)) {
                // value() returns an empty string past the end of the list, so a method may be
                // declared with fewer names than arguments, and the attribute is left out.
                const QString argumentName = method.argumentNames.value(position++);
                const QString nameAttribute
                    = argumentName.isEmpty() ? QString() : QStringLiteral("name=\"%1\" ").arg(argumentName);
                xml += QStringLiteral("<arg %1type=\"%2\" direction=\"%3\"/>")
                           .arg(nameAttribute, type, QLatin1String(direction));
            }
        };
        addArguments(method.inSignature, "in");
        addArguments(method.outSignature, "out");
        xml += QStringLiteral("</method>");
    }
    for (const auto& [name, property] : properties_) {
        xml += QStringLiteral("<property name=\"%1\" type=\"%2\" access=\"read\"/>").arg(name, property.signature);
    }
    xml += QStringLiteral("</interface>");
    return xml;
}

} // namespace tessra::ipc
