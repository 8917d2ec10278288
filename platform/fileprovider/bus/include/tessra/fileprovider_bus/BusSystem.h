#pragma once

#include <tessra/fileprovider/Manager.h>

#include <QDBusConnection>
#include <QObject>

#include <chrono>
#include <functional>

namespace tessra::fileprovider {

// The system side as a client program sees it: every Manager call goes to
// the file-provider program on the session bus (started by the bus when it
// does not run). Answers arrive on the thread of the object made with it
// (normally the main thread), once each.
class BusSystem final : public System {
public:
    static inline const QString errorDomain = QStringLiteral("com.harrowfield.tessra.fileprovider.bus");

    BusSystem(QDBusConnection connection, QString serviceName,
        std::chrono::milliseconds timeout = std::chrono::seconds(120));
    ~BusSystem() override;

    void addDomain(const Domain& domain, Handler<void> completion) override;
    void removeDomain(const Domain& domain, DomainRemovalMode mode, Handler<std::optional<QString>> completion) override;
    void removeAllDomains(Handler<void> completion) override;
    void signalEnumerator(const QString& domainIdentifier, const ItemIdentifier& container, Handler<void> completion) override;
    void disconnect(const QString& domainIdentifier, const QString& reason, DisconnectOptions options,
        Handler<void> completion) override;
    // The domain's temporary folder is the program's own; a client has none.
    foundation::Result<QString> temporaryDirectory(const QString& domainIdentifier) override;
    void waitForChangesOnItemsBelow(const QString& domainIdentifier, const ItemIdentifier& identifier,
        Handler<void> completion) override;
    void userVisiblePath(const QString& domainIdentifier, const ItemIdentifier& identifier, Handler<QString> completion) override;
    void identifierForUserVisibleFile(const QString& path, Handler<UserVisibleItem> completion) override;
    void rootLevelAncestor(const QString& domainIdentifier, const ItemIdentifier& identifier,
        Handler<ItemIdentifier> completion) override;
    // The item's services. Connecting to one asks the program for a new
    // listener object and answers the maker's object for its address.
    void services(const QString& domainIdentifier, const ItemIdentifier& identifier, Handler<ServiceMap> completion) override;
    void reconnect(const QString& domainIdentifier, Handler<void> completion) override;
    void reimportItemsBelow(const QString& domainIdentifier, const ItemIdentifier& identifier,
        Handler<void> completion) override;
    void allDomains(Handler<std::vector<Domain>> completion) override;

    // Makes this client's object for a connected service (the proxy of its
    // protocol). Without a maker, or when it makes none, the object only
    // carries its address.
    using ServiceObjectMaker = std::function<std::shared_ptr<ServiceObject>(
        const QString& serviceName, const QDBusConnection& connection, const ServiceAddress& address)>;
    void setServiceObjectMaker(ServiceObjectMaker maker);

private:
    using Reply = std::function<void(foundation::Result<QVariantList>)>;
    void call(const QString& method, const QVariantList& arguments, Reply reply);

    QDBusConnection connection_;
    QString serviceName_;
    std::chrono::milliseconds timeout_;
    std::unique_ptr<QObject> context_;
    ServiceObjectMaker maker_;
};

} // namespace tessra::fileprovider
