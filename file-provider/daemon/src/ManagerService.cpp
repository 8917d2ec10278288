/*
 * Puts the daemon's domain and item operations on the bus as methods of one object. The
 * constructor registers each method with its signatures, a handler and its argument names; nothing
 * is exported until publish is called. A handler unpacks the bus arguments by position, passes
 * them to the daemon and answers from the completion it hands over, so a reply may go out after
 * the handler has returned. Service objects opened for a caller are the only state kept here
 * between calls: they are held in connected_ until that caller releases them, leaves the bus or
 * this object goes.
 */
#include "tessra/file_provider_daemon/ManagerService.h"

#include <tessra/fileprovider/Errors.h>
#include <tessra/fileprovider_bus/ManagerBus.h>

namespace tessra::file_provider_daemon {

namespace {

// Errors of the daemon and its services go out under one bus error name, with the actual error
// encoded in the message. A client has to decode the message to tell one failure from another.
void fail(const ipc::BusRequest& request, const foundation::Error& error)
{
    request.replyError(fp::manager_bus::errorName, fp::manager_bus::encodeError(error));
}

// Turns a request into the completion for methods that return nothing. The lambda holds its own
// copy of the request, because the daemon may call it after the method handler, and the reference
// passed in, are gone.
fp::Handler<void> replyEmpty(const ipc::BusRequest& request)
{
    return [request](foundation::Result<void> result) {
        if (result.ok())
            request.reply();
        else
            fail(request, result.error());
    };
}

} // namespace

// The list of programs is taken by value because this program's own executable is added to it
// further down, before the restrictions are set.
ManagerService::ManagerService(ProviderDaemon& daemon, QDBusConnection connection, ipc::TrustedPrograms domainChangers)
    : daemon_(daemon)
    , connection_(connection)
    , service_(std::make_unique<ipc::BusService>(connection, fp::manager_bus::objectPath, fp::manager_bus::interfaceName))
{
    auto& service = *service_;
    // The first signature describes the arguments, the second the results, and the names at the
    // end run through both in that order. Change a signature, its names and the positions read in
    // the handler together.
    service.addMethod(QStringLiteral("AddDomain"), QStringLiteral("ssb"), QString(),
        [this](const ipc::BusRequest& request) {
            const QVariantList arguments = request.arguments();
            // QList::value gives an empty QVariant for a position that does not exist, so a short
            // argument list yields empty strings and false here instead of an out-of-range access.
            fp::Domain domain(arguments.value(0).toString(), arguments.value(1).toString());
            domain.setSupportsStringSearchRequest(arguments.value(2).toBool());
            daemon_.addDomain(domain, replyEmpty(request));
        },
        { QStringLiteral("identifier"), QStringLiteral("displayName"), QStringLiteral("stringSearch") });
    service.addMethod(QStringLiteral("RemoveDomain"), QStringLiteral("su"), QStringLiteral("s"),
        [this](const ipc::BusRequest& request) {
            const QVariantList arguments = request.arguments();
            const uint mode = arguments.value(1).toUInt();
            // The number comes from another process, so it is checked before it is cast to the
            // enum: 0 and 1 go on to the daemon, while 2 is answered with an invalid-arguments
            // error and removes nothing.
            if (mode > 1) {
                request.replyError(QString::fromLatin1(ipc::kErrorInvalidArgs), QStringLiteral("unknown removal mode"));
                return;
            }
            // The call carries no display name, so the domain is built from its identifier with an
            // empty name.
            daemon_.removeDomain(fp::Domain(arguments.value(0).toString(), QString()), fp::DomainRemovalMode(mode),
                [request](foundation::Result<std::optional<QString>> result) {
                    // The bus has no null string: when no path comes back, the caller receives an
                    // empty one and must read that as "none".
                    if (result.ok())
                        request.reply({ result.value().value_or(QString()) });
                    else
                        fail(request, result.error());
                });
        },
        { QStringLiteral("identifier"), QStringLiteral("mode"), QStringLiteral("preservedPath") });
    service.addMethod(QStringLiteral("RemoveAllDomains"), QString(), QString(),
        [this](const ipc::BusRequest& request) { daemon_.removeAllDomains(replyEmpty(request)); });
    service.addMethod(QStringLiteral("Disconnect"), QStringLiteral("ssu"), QString(),
        [this](const ipc::BusRequest& request) {
            const QVariantList arguments = request.arguments();
            daemon_.disconnect(arguments.value(0).toString(), arguments.value(1).toString(),
                fp::DisconnectOptions::fromInt(arguments.value(2).toUInt()), replyEmpty(request));
        },
        { QStringLiteral("identifier"), QStringLiteral("reason"), QStringLiteral("options") });
    service.addMethod(QStringLiteral("SignalEnumerator"), QStringLiteral("ss"), QString(),
        [this](const ipc::BusRequest& request) {
            const QVariantList arguments = request.arguments();
            daemon_.signalEnumerator(arguments.value(0).toString(), fp::ItemIdentifier(arguments.value(1).toString()),
                replyEmpty(request));
        },
        { QStringLiteral("identifier"), QStringLiteral("container") });
    service.addMethod(QStringLiteral("WaitForChangesOnItemsBelow"), QStringLiteral("ss"), QString(),
        [this](const ipc::BusRequest& request) {
            const QVariantList arguments = request.arguments();
            daemon_.waitForChangesOnItemsBelow(arguments.value(0).toString(),
                fp::ItemIdentifier(arguments.value(1).toString()), replyEmpty(request));
        },
        { QStringLiteral("identifier"), QStringLiteral("item") });
    service.addMethod(QStringLiteral("UserVisibleURL"), QStringLiteral("ss"), QStringLiteral("s"),
        [this](const ipc::BusRequest& request) {
            const QVariantList arguments = request.arguments();
            // pathOf returns its result directly, so this reply is sent before the handler
            // returns, with no completion involved.
            const auto path = daemon_.pathOf(arguments.value(0).toString(), fp::ItemIdentifier(arguments.value(1).toString()));
            if (path.ok())
                request.reply({ path.value() });
            else
                fail(request, path.error());
        },
        { QStringLiteral("identifier"), QStringLiteral("item"), QStringLiteral("path") });
    service.addMethod(QStringLiteral("IdentifierForURL"), QStringLiteral("s"), QStringLiteral("ss"),
        [this](const ipc::BusRequest& request) {
            daemon_.findItemAtPath(request.arguments().value(0).toString(),
                [request](foundation::Result<fp::UserVisibleItem> item) {
                    // The order of the two strings is part of the interface: the item's identifier
                    // comes first, then the domain's.
                    if (item.ok())
                        request.reply({ item.value().identifier.text(), item.value().domainIdentifier });
                    else
                        fail(request, item.error());
                });
        },
        { QStringLiteral("path"), QStringLiteral("item"), QStringLiteral("domain") });
    service.addMethod(QStringLiteral("RootLevelAncestor"), QStringLiteral("ss"), QStringLiteral("s"),
        [this](const ipc::BusRequest& request) {
            const QVariantList arguments = request.arguments();
            daemon_.rootLevelAncestor(arguments.value(0).toString(), fp::ItemIdentifier(arguments.value(1).toString()),
                [request](foundation::Result<fp::ItemIdentifier> result) {
                    if (result.ok())
                        request.reply({ result.value().text() });
                    else
                        fail(request, result.error());
                });
        },
        { QStringLiteral("identifier"), QStringLiteral("item"), QStringLiteral("ancestor") });
    service.addMethod(QStringLiteral("PerformAction"), QStringLiteral("sas"), QString(),
        [this](const ipc::BusRequest& request) {
            const QVariantList arguments = request.arguments();
            daemon_.performAction(arguments.value(0).toString(), arguments.value(1).toStringList(), replyEmpty(request));
        },
        { QStringLiteral("action"), QStringLiteral("paths") });
    service.addMethod(QStringLiteral("Services"), QStringLiteral("ss"), QStringLiteral("as"),
        [this](const ipc::BusRequest& request) {
            const QVariantList arguments = request.arguments();
            daemon_.services(arguments.value(0).toString(), fp::ItemIdentifier(arguments.value(1).toString()),
                [request](foundation::Result<fp::ServiceMap> result) {
                    if (!result.ok()) {
                        fail(request, result.error());
                        return;
                    }
                    // Only the names cross the bus. To use one of these services a client passes
                    // its name to ConnectService.
                    QStringList names;
                    for (const auto& [name, service] : result.value())
                        names.append(name);
                    request.reply({ names });
                });
        },
        { QStringLiteral("identifier"), QStringLiteral("item"), QStringLiteral("names") });
    // A new listener object of the named service, for the caller to call on the bus.
    service.addMethod(QStringLiteral("ConnectService"), QStringLiteral("sss"), QStringLiteral("ss"),
        [this](const ipc::BusRequest& request) {
            const QVariantList arguments = request.arguments();
            // Copied out now, since the completion below needs the name after the argument list
            // has gone out of scope.
            const QString name = arguments.value(2).toString();
            daemon_.services(arguments.value(0).toString(), fp::ItemIdentifier(arguments.value(1).toString()),
                [this, request, name](foundation::Result<fp::ServiceMap> result) {
                    if (!result.ok()) {
                        fail(request, result.error());
                        return;
                    }
                    const auto found = result.value().find(name);
                    // A name that is not in the map and a name with a null entry get the same
                    // answer, so the pointer can be used below this check.
                    if (found == result.value().end() || !found->second) {
                        fail(request, fp::errors::fileProviderError(fp::errors::FileProviderCode::ProviderNotFound));
                        return;
                    }
                    found->second->connect([this, request](foundation::Result<std::shared_ptr<fp::ServiceObject>> object) {
                        if (!object.ok()) {
                            fail(request, object.error());
                            return;
                        }
                        // No object and an object without a bus address both end up as an empty
                        // optional, and so as ServerUnreachable; a client could not call either.
                        const auto address = object.value() ? object.value()->busAddress() : std::nullopt;
                        if (!address) {
                            fail(request, fp::errors::fileProviderError(fp::errors::FileProviderCode::ServerUnreachable));
                            return;
                        }
                        // Kept on the main thread until released; dropped with the service.
                        QMetaObject::invokeMethod(
                            service_.get(),
                            [this, request, address = *address, kept = object.value()] {
                                // Stored before the reply, so that a ReleaseService sent as soon
                                // as the path arrives finds its entry. The shared pointer in the
                                // entry keeps the object alive for the client, and a new object at
                                // the same path replaces the older entry. connected_ is used
                                // without a lock, which is why this is queued to the service's
                                // thread instead of running in connect's callback.
                                connected_[address.objectPath] = { request.caller(), kept };
                                request.reply({ address.busName, address.objectPath });
                            },
                            Qt::QueuedConnection);
                    });
                });
        },
        { QStringLiteral("identifier"), QStringLiteral("item"), QStringLiteral("service"), QStringLiteral("busName"),
            QStringLiteral("objectPath") });
    service.addMethod(QStringLiteral("Reconnect"), QStringLiteral("s"), QString(),
        [this](const ipc::BusRequest& request) {
            daemon_.reconnect(request.arguments().value(0).toString(), replyEmpty(request));
        },
        { QStringLiteral("identifier") });
    service.addMethod(QStringLiteral("ReimportItemsBelow"), QStringLiteral("ss"), QString(),
        [this](const ipc::BusRequest& request) {
            const QVariantList arguments = request.arguments();
            daemon_.reimportItemsBelow(arguments.value(0).toString(), fp::ItemIdentifier(arguments.value(1).toString()),
                replyEmpty(request));
        },
        { QStringLiteral("identifier"), QStringLiteral("item") });
    // The domains as three lists: identifiers, display names, the disconnected ones' identifiers.
    service.addMethod(QStringLiteral("Domains"), QString(), QStringLiteral("asasas"),
        [this](const ipc::BusRequest& request) {
            daemon_.allDomains([request](foundation::Result<std::vector<fp::Domain>> result) {
                if (!result.ok()) {
                    fail(request, result.error());
                    return;
                }
                // The first two lists run in parallel, the third is a subset. With domains a and
                // b, named A and B, and only b disconnected, the reply is [a, b], [A, B], [b].
                QStringList identifiers, names, disconnected;
                for (const fp::Domain& domain : result.value()) {
                    identifiers.append(domain.identifier());
                    names.append(domain.displayName());
                    if (domain.isDisconnected())
                        disconnected.append(domain.identifier());
                }
                request.reply({ identifiers, names, disconnected });
            });
        },
        { QStringLiteral("identifiers"), QStringLiteral("displayNames"), QStringLiteral("disconnected") });
    // The caller is done with a connected object; only its own caller may release it.
    service.addMethod(QStringLiteral("ReleaseService"), QStringLiteral("s"), QString(),
        [this](const ipc::BusRequest& request) {
            const auto found = connected_.find(request.arguments().value(0).toString());
            // The path alone is not enough, as another client could name it: the entry goes only
            // if the caller is the one recorded when it was connected.
            if (found != connected_.end() && found->second.caller == request.caller()) {
                connected_.erase(found);
            }
            // Sent whether or not an entry was dropped, so an unknown path or a second release of
            // the same one is answered like the first.
            request.reply();
        },
        { QStringLiteral("objectPath") });
    // The calls that change domains are the suite's own programs' (by
    // executable) and this program's: a bus name can be taken by any
    // process of the user while Tessra is not running.
    domainChangers.add(ipc::TrustedPrograms::ownExecutable());
    // Methods are matched by name, so these strings must equal the ones registered above. A method
    // missing from this list gets no restriction here; a new one that changes domains has to be
    // added.
    for (const char* method : { "AddDomain", "RemoveDomain", "RemoveAllDomains", "Disconnect", "Reconnect" }) {
        service.restrictToPrograms(QString::fromLatin1(method), domainChangers);
    }
    // Covers clients that end without calling ReleaseService: all entries of that caller go at
    // once, so one that held two objects loses both. The service is the context object, so the
    // connection ends with it.
    QObject::connect(&service, &ipc::BusService::callerDisconnected, &service, [this](const QString& caller) {
        std::erase_if(connected_, [&caller](const auto& entry) { return entry.second.caller == caller; });
    });
}

ManagerService::~ManagerService() = default;

// Main calls this before it restores the domains and exits with status 1 when it fails, so a
// second instance that cannot take the name ends without restoring any.
ipc::IpcStatus ManagerService::publish(const QString& busName)
{
    return service_->publish(busName);
}

} // namespace tessra::file_provider_daemon
