/*
 * Answers desktop search calls on the bus by passing them to the provider daemon. A search joins
 * the terms into one query and returns ids made of the domain, a slash and the item identifier,
 * while names_ remembers the filename of each hit. The later calls for metas and for activation
 * get only such an id, take it apart again and ask the daemon for the path. names_ is filled in
 * the search callback and read when metas are built, both under mutex_.
 */
#include "tessra/file_provider_daemon/SearchProviderService.h"

#include <QDBusArgument>

namespace tessra::file_provider_daemon {

SearchProviderService::SearchProviderService(ProviderDaemon& daemon, QDBusConnection connection, Actions actions)
    : daemon_(daemon)
    , actions_(std::move(actions))
    , service_(std::make_unique<ipc::BusService>(connection, objectPath, interfaceName))
{
    // The signatures are D-Bus type strings: "as" is a list of strings and "aa{sv}" a list of
    // property maps. They have to agree with the arguments the handler reads and the reply it
    // sends.
    service_->addMethod(QStringLiteral("GetInitialResultSet"), QStringLiteral("as"), QStringLiteral("as"),
        [this](const ipc::BusRequest& request) { search(request, request.arguments().value(0).toStringList()); },
        { QStringLiteral("terms"), QStringLiteral("results") });
    // The earlier results in argument 0 are ignored and the narrowed terms are searched afresh, so
    // the terms come from argument 1 here.
    service_->addMethod(QStringLiteral("GetSubsearchResultSet"), QStringLiteral("asas"), QStringLiteral("as"),
        [this](const ipc::BusRequest& request) { search(request, request.arguments().value(1).toStringList()); },
        { QStringLiteral("previousResults"), QStringLiteral("terms"), QStringLiteral("results") });
    service_->addMethod(QStringLiteral("GetResultMetas"), QStringLiteral("as"), QStringLiteral("aa{sv}"),
        [this](const ipc::BusRequest& request) {
            QDBusArgument metas;
            // Naming the element type up front gives the reply its "aa{sv}" signature even when no
            // identifiers were asked for.
            metas.beginArray(QMetaType::fromType<QVariantMap>());
            for (const QString& id : request.arguments().value(0).toStringList()) {
                QString name;
                {
                    std::lock_guard lock(mutex_);
                    const auto found = names_.find(id);
                    // An id that no search of this process has stored still gets a label, namely
                    // its identifier part. Section 1 runs to the end of the text, so "work/a/b"
                    // gives domain "work" and identifier "a/b".
                    name = found == names_.end() ? id.section(u'/', 1) : found->second;
                }
                const QString domain = id.section(u'/', 0, 0);
                const auto path = daemon_.pathOf(domain, fp::ItemIdentifier(id.section(u'/', 1)));
                // The description falls back to the domain when the daemon has no path for the
                // item.
                metas << QVariantMap { { QStringLiteral("id"), id }, { QStringLiteral("name"), name },
                    { QStringLiteral("description"), path.ok() ? path.value() : domain } };
            }
            metas.endArray();
            request.reply({ QVariant::fromValue(metas) });
        },
        { QStringLiteral("identifiers"), QStringLiteral("metas") });
    service_->addMethod(QStringLiteral("ActivateResult"), QStringLiteral("sasu"), QString(),
        [this](const ipc::BusRequest& request) {
            const QString id = request.arguments().value(0).toString();
            // The reply goes out before the lookup, so the caller does not wait for the extension.
            // A lookup that fails later therefore opens nothing and is not reported to the caller.
            request.reply();
            // A hit in a folder never opened is found through the extension first.
            daemon_.locate(id.section(u'/', 0, 0), fp::ItemIdentifier(id.section(u'/', 1)),
                [open = actions_.openPath](foundation::Result<QString> path) {
                    if (path.ok() && open)
                        open(path.value());
                });
        },
        { QStringLiteral("identifier"), QStringLiteral("terms"), QStringLiteral("timestamp") });
    service_->addMethod(QStringLiteral("LaunchSearch"), QStringLiteral("asu"), QString(),
        [this](const ipc::BusRequest& request) {
            if (actions_.launchSearch)
                actions_.launchSearch(request.arguments().value(0).toStringList().join(u' '));
            request.reply();
        },
        { QStringLiteral("terms"), QStringLiteral("timestamp") });
}

SearchProviderService::~SearchProviderService() = default;

ipc::IpcStatus SearchProviderService::publish()
{
    return service_->publish(QString());
}

void SearchProviderService::search(const ipc::BusRequest& request, const QStringList& terms)
{
    // The terms "plan" and "b" become the query "plan b". Terms made only of blanks trim to
    // nothing and are answered with an empty list, without asking the daemon.
    const QString query = terms.join(u' ').trimmed();
    if (query.isEmpty()) {
        request.reply({ QStringList {} });
        return;
    }
    // The request is captured by value because the answer is sent from this callback, after
    // search() may already have returned.
    daemon_.search(query, [this, request](foundation::Result<std::vector<ProviderDaemon::SearchHit>> hits) {
        QStringList ids;
        if (hits.ok()) {
            std::lock_guard lock(mutex_);
            for (const auto& hit : hits.value()) {
                const QString id = hit.domainIdentifier + u'/' + hit.identifier.text();
                names_[id] = hit.filename;
                ids.append(id);
            }
        }
        // A failed search shows nothing rather than an error in the shell.
        request.reply({ ids });
    });
}

} // namespace tessra::file_provider_daemon
