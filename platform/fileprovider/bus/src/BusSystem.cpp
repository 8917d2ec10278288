/*
 * Carries file-provider requests to another program over D-Bus and turns the answers back into
 * typed results. Nearly every public method packs its arguments into a list and hands them to
 * call(), which first has the bus start the program, then sends the request and passes either the
 * returned values or an error to a callback. Those callbacks read the values by position, so
 * method names, argument order and value order form a contract with the program. Services go one
 * step further: a listed service connects on demand, and the object it yields tells the program
 * when its last reference is gone.
 */
#include "tessra/fileprovider_bus/BusSystem.h"

#include "tessra/fileprovider_bus/ManagerBus.h"

#include <tessra/fileprovider/Errors.h>
#include <tessra/ipc/BusClient.h>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace tessra::fileprovider {

BusSystem::BusSystem(QDBusConnection connection, QString serviceName, std::chrono::milliseconds timeout)
    : connection_(std::move(connection))
    , serviceName_(std::move(serviceName))
    , timeout_(timeout)
    , context_(std::make_unique<QObject>())
{
}

BusSystem::~BusSystem() = default;

// Works in two steps: ask the bus to start the program, then send the real request when that
// answer is in. Both steps get the full timeout, so at the default of 120 seconds a caller may
// wait about 240 seconds for a failure.
void BusSystem::call(const QString& method, const QVariantList& arguments, Reply reply)
{
    QObject* context = context_.get();
    // Holds the whole request until the start call has finished. It is mutable so that the reply
    // can be moved out, which means it can run only once.
    auto forward = [this, context, method, arguments, reply = std::move(reply)]() mutable {
        ipc::BusClient client(connection_, serviceName_, manager_bus::objectPath, manager_bus::interfaceName);
        client.call(method, arguments, timeout_, context, [reply = std::move(reply)](const ipc::IpcResult<QVariantList>& result) {
            if (result) {
                reply(result.value());
                return;
            }
            const auto& failure = result.error();
            // An error under the manager's own name carries an encoded error from the program and
            // is restored as such. Any other failure comes from the transport and gets this
            // class's error domain.
            if (failure.busErrorName == manager_bus::errorName)
                reply(manager_bus::decodeError(failure.busErrorName, failure.detail));
            else
                reply(foundation::Error::withDescription(errorDomain, static_cast<qint64>(failure.kind) + 1,
                    failure.description()));
        });
    };
    // The bus starts the program when nobody owns its name yet.
    QDBusMessage start = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"), QStringLiteral("StartServiceByName"));
    // The second argument is the flags field, which D-Bus declares as an unsigned 32-bit number; a
    // plain 0 would be sent as a signed one and not match the signature.
    start << serviceName_ << 0u;
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(start, int(timeout_.count())), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
        [watcher, forward = std::move(forward)]() mutable {
            // The watcher is the sender of the signal being handled, so it is deleted later and
            // not here. The outcome of the start is not examined: if the program could not be
            // started, the request itself fails and reports it.
            watcher->deleteLater();
            forward();
        });
}

void BusSystem::addDomain(const Domain& domain, Handler<void> completion)
{
    call(QStringLiteral("AddDomain"), { domain.identifier(), domain.displayName(), domain.supportsStringSearchRequest() },
        [completion = std::move(completion)](foundation::Result<QVariantList> result) {
            // A method without a result looks only at success or failure; values that came back
            // are dropped. The other void methods do the same.
            completion(result.ok() ? foundation::Result<void>() : foundation::Result<void>(result.error()));
        });
}

void BusSystem::removeDomain(const Domain& domain, DomainRemovalMode mode, Handler<std::optional<QString>> completion)
{
    // The mode travels as a plain unsigned number, a type D-Bus can carry, so the enum's values
    // are part of the contract with the program.
    call(QStringLiteral("RemoveDomain"), { domain.identifier(), uint(mode) },
        [completion = std::move(completion)](foundation::Result<QVariantList> result) {
            if (!result.ok()) {
                completion(result.error());
                return;
            }
            // value(0) gives an empty variant when the list is short, so a missing string and an
            // empty one both end as "no path preserved".
            const QString preserved = result.value().value(0).toString();
            completion(preserved.isEmpty() ? std::nullopt : std::optional<QString>(preserved));
        });
}

void BusSystem::removeAllDomains(Handler<void> completion)
{
    call(QStringLiteral("RemoveAllDomains"), {}, [completion = std::move(completion)](foundation::Result<QVariantList> result) {
        completion(result.ok() ? foundation::Result<void>() : foundation::Result<void>(result.error()));
    });
}

void BusSystem::signalEnumerator(const QString& domainIdentifier, const ItemIdentifier& container, Handler<void> completion)
{
    call(QStringLiteral("SignalEnumerator"), { domainIdentifier, container.text() },
        [completion = std::move(completion)](foundation::Result<QVariantList> result) {
            completion(result.ok() ? foundation::Result<void>() : foundation::Result<void>(result.error()));
        });
}

void BusSystem::disconnect(const QString& domainIdentifier, const QString& reason, DisconnectOptions options,
    Handler<void> completion)
{
    // The flags are sent as one unsigned number holding their combined bits.
    call(QStringLiteral("Disconnect"), { domainIdentifier, reason, uint(options.toInt()) },
        [completion = std::move(completion)](foundation::Result<QVariantList> result) {
            completion(result.ok() ? foundation::Result<void>() : foundation::Result<void>(result.error()));
        });
}

void BusSystem::reconnect(const QString& domainIdentifier, Handler<void> completion)
{
    call(QStringLiteral("Reconnect"), { domainIdentifier }, [completion = std::move(completion)](foundation::Result<QVariantList> result) {
        completion(result.ok() ? foundation::Result<void>() : foundation::Result<void>(result.error()));
    });
}

void BusSystem::reimportItemsBelow(const QString& domainIdentifier, const ItemIdentifier& identifier, Handler<void> completion)
{
    call(QStringLiteral("ReimportItemsBelow"), { domainIdentifier, identifier.text() },
        [completion = std::move(completion)](foundation::Result<QVariantList> result) {
            completion(result.ok() ? foundation::Result<void>() : foundation::Result<void>(result.error()));
        });
}

void BusSystem::allDomains(Handler<std::vector<Domain>> completion)
{
    call(QStringLiteral("Domains"), {}, [completion = std::move(completion)](foundation::Result<QVariantList> result) {
        if (!result.ok()) {
            completion(result.error());
            return;
        }
        // The first two lists run in parallel, while the third names the disconnected domains by
        // identifier. With identifiers a and b, names A and B, and b in the third list, the result
        // is a connected domain A and a disconnected domain B.
        const QStringList identifiers = result.value().value(0).toStringList();
        const QStringList names = result.value().value(1).toStringList();
        const QStringList disconnected = result.value().value(2).toStringList();
        std::vector<Domain> domains;
        for (qsizetype index = 0; index < identifiers.size(); ++index) {
            // A names list shorter than the identifiers yields an empty display name instead of
            // reading past its end.
            Domain domain(identifiers[index], names.value(index));
            domain.setDisconnected(disconnected.contains(identifiers[index]));
            domains.push_back(std::move(domain));
        }
        completion(std::move(domains));
    });
}

foundation::Result<QString> BusSystem::temporaryDirectory(const QString&)
{
    // Answered at once and without a bus call, unlike the other requests.
    return errors::cocoaError(errors::CocoaCode::FeatureUnsupported);
}

void BusSystem::waitForChangesOnItemsBelow(const QString& domainIdentifier, const ItemIdentifier& identifier,
    Handler<void> completion)
{
    call(QStringLiteral("WaitForChangesOnItemsBelow"), { domainIdentifier, identifier.text() },
        [completion = std::move(completion)](foundation::Result<QVariantList> result) {
            completion(result.ok() ? foundation::Result<void>() : foundation::Result<void>(result.error()));
        });
}

void BusSystem::userVisiblePath(const QString& domainIdentifier, const ItemIdentifier& identifier, Handler<QString> completion)
{
    // The bus method is called UserVisibleURL, but its string is passed on as it came, with no
    // conversion. The name must match the one the program exports.
    call(QStringLiteral("UserVisibleURL"), { domainIdentifier, identifier.text() },
        [completion = std::move(completion)](foundation::Result<QVariantList> result) {
            if (!result.ok())
                completion(result.error());
            else
                completion(result.value().value(0).toString());
        });
}

void BusSystem::identifierForUserVisibleFile(const QString& path, Handler<UserVisibleItem> completion)
{
    call(QStringLiteral("IdentifierForURL"), { path }, [completion = std::move(completion)](foundation::Result<QVariantList> result) {
        // The first value is the item's identifier; the second fills the other field of the result
        // unchanged.
        if (!result.ok())
            completion(result.error());
        else
            completion(UserVisibleItem { ItemIdentifier(result.value().value(0).toString()), result.value().value(1).toString() });
    });
}

void BusSystem::rootLevelAncestor(const QString& domainIdentifier, const ItemIdentifier& identifier,
    Handler<ItemIdentifier> completion)
{
    call(QStringLiteral("RootLevelAncestor"), { domainIdentifier, identifier.text() },
        [completion = std::move(completion)](foundation::Result<QVariantList> result) {
            if (!result.ok())
                completion(result.error());
            else
                completion(ItemIdentifier(result.value().value(0).toString()));
        });
}

namespace {

// An object of a service in the program, known by its address only.
class AddressedServiceObject final : public ServiceObject {
public:
    explicit AddressedServiceObject(ServiceAddress address)
        : address_(std::move(address))
    {
    }
    std::optional<ServiceAddress> busAddress() const override { return address_; }

private:
    ServiceAddress address_;
};

// Holds a name and a function that makes the connection. Nothing is sent to the program until
// connect() runs, and each connect() runs the function again.
class NamedService final : public Service {
public:
    using Connector = std::function<void(Handler<std::shared_ptr<ServiceObject>>)>;
    NamedService(QString name, Connector connector)
        : name_(std::move(name))
        , connector_(std::move(connector))
    {
    }
    QString name() const override { return name_; }
    void connect(Handler<std::shared_ptr<ServiceObject>> completion) override { connector_(std::move(completion)); }

private:
    QString name_;
    Connector connector_;
};

} // namespace

void BusSystem::setServiceObjectMaker(ServiceObjectMaker maker)
{
    // The maker is looked up when a connection is answered, not when services are listed. Setting
    // one after services() therefore still affects later connections, while objects already handed
    // out stay as they are.
    maker_ = std::move(maker);
}

// Lists the services first and builds a map from name to NamedService; an empty list gives an
// empty map. Connecting to an entry later sends ConnectService with the same domain and item,
// which is why their identifiers are copied into each connector.
void BusSystem::services(const QString& domainIdentifier, const ItemIdentifier& identifier, Handler<ServiceMap> completion)
{
    call(QStringLiteral("Services"), { domainIdentifier, identifier.text() },
        [this, domainIdentifier, identifier, completion = std::move(completion)](foundation::Result<QVariantList> result) {
            if (!result.ok()) {
                completion(result.error());
                return;
            }
            ServiceMap map;
            for (const QString& name : result.value().value(0).toStringList()) {
                // Each connection is a new listener object in the program.
                map[name] = std::make_shared<NamedService>(name,
                    [this, domainIdentifier, identifier, name](Handler<std::shared_ptr<ServiceObject>> done) {
                        call(QStringLiteral("ConnectService"), { domainIdentifier, identifier.text(), name },
                            [this, name, done = std::move(done)](foundation::Result<QVariantList> connected) {
                                if (!connected.ok()) {
                                    done(connected.error());
                                    return;
                                }
                                const ServiceAddress address { connected.value().value(0).toString(),
                                    connected.value().value(1).toString() };
                                // The maker may be unset or may decline by returning null; both
                                // cases fall through to the object that only knows its address.
                                std::shared_ptr<ServiceObject> made = maker_ ? maker_(name, connection_, address) : nullptr;
                                if (!made) {
                                    made = std::make_shared<AddressedServiceObject>(address);
                                }
                                // The program keeps the object until the last reference here goes.
                                ServiceObject* const raw = made.get();
                                // The caller gets a second shared pointer to the same object,
                                // whose deleter owns the first one. When the caller's last copy
                                // goes, the deleter drops the object and then tells the program to
                                // release its listener. It holds its own copies of the connection,
                                // service name and path, so it needs nothing from this BusSystem.
                                done(std::shared_ptr<ServiceObject>(raw,
                                    [made, connection = connection_, service = serviceName_, path = address.objectPath](
                                        ServiceObject*) mutable {
                                        // Lets go of the local object first, so that the program
                                        // is told to release the listener only after this
                                        // reference to its proxy is gone.
                                        made.reset();
                                        QDBusMessage release = QDBusMessage::createMethodCall(service,
                                            manager_bus::objectPath, manager_bus::interfaceName,
                                            QStringLiteral("ReleaseService"));
                                        release << path;
                                        // If the program has stopped, its listener is gone too,
                                        // and starting it again just to release that would be
                                        // pointless.
                                        release.setAutoStartService(false);
                                        // Sent without waiting for an answer, as a deleter has
                                        // nobody to report a failure to.
                                        connection.send(release);
                                    }));
                            });
                    });
            }
            completion(map);
        });
}

} // namespace tessra::fileprovider
