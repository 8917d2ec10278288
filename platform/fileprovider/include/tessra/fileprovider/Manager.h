#pragma once

#include "tessra/fileprovider/Extension.h"

#include <map>

namespace tessra::fileprovider {

// A service of an item as a client finds it: connecting gives the object
// the extension exports for this client (or the refusal).
class Service {
public:
    virtual ~Service() = default;
    virtual QString name() const = 0;
    virtual void connect(Handler<std::shared_ptr<ServiceObject>> completion) = 0;
};
using ServiceMap = std::map<QString, std::shared_ptr<Service>>;

// The item a user-visible path names, and its domain.
struct UserVisibleItem {
    ItemIdentifier identifier;
    QString domainIdentifier;
};

// The system side behind Manager: the in-process one (tests, and the
// programs until the daemon runs), later the daemon on the session bus.
// Every operation answers exactly once, never inside the call.
class System {
public:
    virtual ~System() = default;

    virtual void addDomain(const Domain& domain, Handler<void> completion) = 0;
    // The answer is the preserved location of unsent changes, if any.
    virtual void removeDomain(const Domain& domain, DomainRemovalMode mode, Handler<std::optional<QString>> completion) = 0;
    virtual void removeAllDomains(Handler<void> completion) = 0;
    virtual void signalEnumerator(const QString& domainIdentifier, const ItemIdentifier& container, Handler<void> completion) = 0;
    virtual void disconnect(const QString& domainIdentifier, const QString& reason, DisconnectOptions options,
        Handler<void> completion)
        = 0;
    virtual foundation::Result<QString> temporaryDirectory(const QString& domainIdentifier) = 0;
    virtual void waitForChangesOnItemsBelow(const QString& domainIdentifier, const ItemIdentifier& identifier,
        Handler<void> completion)
        = 0;
    virtual void userVisiblePath(const QString& domainIdentifier, const ItemIdentifier& identifier, Handler<QString> completion) = 0;
    virtual void identifierForUserVisibleFile(const QString& path, Handler<UserVisibleItem> completion) = 0;
    // The item right under the root container that holds `identifier` (the
    // item itself when it lies there).
    virtual void rootLevelAncestor(const QString& domainIdentifier, const ItemIdentifier& identifier,
        Handler<ItemIdentifier> completion)
        = 0;
    virtual void services(const QString& domainIdentifier, const ItemIdentifier& identifier, Handler<ServiceMap> completion) = 0;
    // The extension is called again after a disconnection.
    virtual void reconnect(const QString& domainIdentifier, Handler<void> completion);
    // What the system holds of the items below `identifier` is asked of the extension again.
    virtual void reimportItemsBelow(const QString& domainIdentifier, const ItemIdentifier& identifier, Handler<void> completion);
    // The registered domains, each with its connection state now.
    virtual void allDomains(Handler<std::vector<Domain>> completion);
    // The three above answer "unsupported" unless a system offers them.
};

// The system in use: none until a program or test installs one.
System* currentSystem();
// Installs `system` for its lifetime and puts the previous one back after.
class ScopedSystem {
public:
    explicit ScopedSystem(System& system);
    ~ScopedSystem();
    ScopedSystem(const ScopedSystem&) = delete;
    ScopedSystem& operator=(const ScopedSystem&) = delete;

private:
    System* previous_;
};

// The extension's and the host's handle on one domain. Every operation
// answers once, on a thread of the system's; without a system it answers
// the provider-not-found error.
class Manager {
public:
    // Null when no system is installed.
    static std::shared_ptr<Manager> forDomain(const Domain& domain);

    static void addDomain(const Domain& domain, Handler<void> completion);
    static void removeDomain(const Domain& domain, DomainRemovalMode mode, Handler<std::optional<QString>> completion);
    static void removeAllDomains(Handler<void> completion);
    static void identifierForUserVisibleFile(const QString& path, Handler<UserVisibleItem> completion);
    // The services of the item at a user-visible path.
    static void servicesForItemAtPath(const QString& path, Handler<ServiceMap> completion);
    static void allDomains(Handler<std::vector<Domain>> completion);

    explicit Manager(Domain domain);
    // A manager that always asks `system` (which outlives it), whatever
    // system the process has installed: the file-provider program hands its
    // extensions these.
    Manager(Domain domain, System& system);

    const Domain& domain() const { return domain_; }

    // Tells the system that the container's contents changed, so that it asks
    // the extension for the changes.
    void signalEnumerator(const ItemIdentifier& container, Handler<void> completion) const;
    // The system stops using the extension and shows `reason` to the user.
    void disconnect(const QString& reason, DisconnectOptions options, Handler<void> completion) const;
    void reconnect(Handler<void> completion) const;
    void reimportItemsBelow(const ItemIdentifier& identifier, Handler<void> completion) const;
    // A folder of the domain's own, mode 0700, made on first use.
    foundation::Result<QString> temporaryDirectory() const;
    // Answers once the system has handed the extension every pending change
    // below the item.
    void waitForChangesOnItemsBelow(const ItemIdentifier& identifier, Handler<void> completion) const;
    void userVisiblePath(const ItemIdentifier& identifier, Handler<QString> completion) const;
    void rootLevelAncestor(const ItemIdentifier& identifier, Handler<ItemIdentifier> completion) const;
    void services(const ItemIdentifier& identifier, Handler<ServiceMap> completion) const;

private:
    Domain domain_;
    System* bound_ = nullptr;
};

} // namespace tessra::fileprovider
