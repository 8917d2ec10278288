/*
 * Passes file provider requests on to a System, which does the actual work. A Manager adds the
 * identifier of its domain and uses the system it was bound to, or else the one installed at the
 * time of the call. If there is none, the caller still gets an answer, a provider-not-found error.
 * Requests that a System does not implement itself are answered as unsupported.
 */
#include "tessra/fileprovider/Manager.h"

#include <tessra/foundation/ElasticPool.h>

#include <atomic>

namespace tessra::fileprovider {

namespace {

// The pointer does not own the system. Whoever installs one has to keep it alive while it is
// installed.
std::atomic<System*> installed { nullptr };

// Without a system every operation answers provider-not-found, later.
template <class T> void answerNoSystem(const Handler<T>& completion)
{
    // The answer is posted and not given inside the call, so a caller never finds its completion
    // running before the request has returned. The completion is copied, since the reference may
    // be gone by then.
    foundation::globalQueue().post(
        [completion] { completion(errors::fileProviderError(errors::FileProviderCode::ProviderNotFound)); });
}

template <class T, class Call> void withSystem(const Handler<T>& completion, Call call, System* bound = nullptr)
{
    // A bound system comes first, and the installed one is looked up anew on each call. The
    // callable runs before this function returns, which is why callers can capture their locals by
    // reference.
    if (auto* system = bound ? bound : currentSystem())
        call(*system);
    else
        answerNoSystem(completion);
}

} // namespace

System* currentSystem() { return installed.load(); }

// The exchange installs the new system and keeps the previous one for the destructor. Scopes must
// therefore end in the reverse order of their creation, or an outdated pointer is put back.
ScopedSystem::ScopedSystem(System& system)
    : previous_(installed.exchange(&system))
{
}

ScopedSystem::~ScopedSystem() { installed.store(previous_); }

std::shared_ptr<Manager> Manager::forDomain(const Domain& domain)
{
    // The system is checked but not bound. If it is uninstalled later, the manager's operations
    // answer provider-not-found.
    if (!currentSystem())
        return nullptr;
    return std::make_shared<Manager>(domain);
}

Manager::Manager(Domain domain)
    : domain_(std::move(domain))
{
}

// The address of the system is kept, so the system has to outlive the manager. Later changes to
// the installed system do not affect this manager.
Manager::Manager(Domain domain, System& system)
    : domain_(std::move(domain))
    , bound_(&system)
{
}

void Manager::addDomain(const Domain& domain, Handler<void> completion)
{
    withSystem(completion, [&](System& system) { system.addDomain(domain, completion); });
}

void Manager::removeDomain(const Domain& domain, DomainRemovalMode mode, Handler<std::optional<QString>> completion)
{
    withSystem(completion, [&](System& system) { system.removeDomain(domain, mode, completion); });
}

void Manager::removeAllDomains(Handler<void> completion)
{
    withSystem(completion, [&](System& system) { system.removeAllDomains(completion); });
}

void Manager::identifierForUserVisibleFile(const QString& path, Handler<UserVisibleItem> completion)
{
    withSystem(completion, [&](System& system) { system.identifierForUserVisibleFile(path, completion); });
}

void Manager::servicesForItemAtPath(const QString& path, Handler<ServiceMap> completion)
{
    withSystem(completion, [&](System& system) {
        // Two steps: the path is turned into a domain and an identifier, then the services are
        // asked for with those. The inner callback may run after this method has returned, so it
        // holds its own copy of the completion. The system is captured by reference and must live
        // until the lookup has answered.
        system.identifierForUserVisibleFile(path, [&system, completion](foundation::Result<UserVisibleItem> found) {
            if (!found.ok()) {
                // A failed lookup goes to the caller unchanged, and the services are not asked
                // for.
                completion(found.error());
                return;
            }
            system.services(found->domainIdentifier, found->identifier, completion);
        });
    });
}

void Manager::signalEnumerator(const ItemIdentifier& container, Handler<void> completion) const
{
    withSystem(completion, [&](System& system) { system.signalEnumerator(domain_.identifier(), container, completion); }, bound_);
}

void Manager::disconnect(const QString& reason, DisconnectOptions options, Handler<void> completion) const
{
    withSystem(completion, [&](System& system) { system.disconnect(domain_.identifier(), reason, options, completion); }, bound_);
}

void Manager::reconnect(Handler<void> completion) const
{
    withSystem(completion, [&](System& system) { system.reconnect(domain_.identifier(), completion); }, bound_);
}

void Manager::reimportItemsBelow(const ItemIdentifier& identifier, Handler<void> completion) const
{
    withSystem(completion,
        [&](System& system) { system.reimportItemsBelow(domain_.identifier(), identifier, completion); }, bound_);
}

void Manager::allDomains(Handler<std::vector<Domain>> completion)
{
    withSystem(completion, [&](System& system) { system.allDomains(completion); });
}

namespace {

template <class T> void answerUnsupported(Handler<T> completion)
{
    // Posted like the answer given without a system, so the completion does not run inside the
    // request.
    foundation::globalQueue().post(
        [completion = std::move(completion)] { completion(errors::cocoaError(errors::CocoaCode::FeatureUnsupported)); });
}

} // namespace

// This and the next two are the fallbacks for a System that does not override them. The completion
// still gets an answer, so a caller is not left waiting.
void System::reconnect(const QString&, Handler<void> completion)
{
    answerUnsupported(std::move(completion));
}

void System::reimportItemsBelow(const QString&, const ItemIdentifier&, Handler<void> completion)
{
    answerUnsupported(std::move(completion));
}

void System::allDomains(Handler<std::vector<Domain>> completion)
{
    answerUnsupported(std::move(completion));
}

foundation::Result<QString> Manager::temporaryDirectory() const
{
    // The result is returned directly and not through a completion, so the choice of system made
    // by withSystem is repeated here.
    if (auto* system = bound_ ? bound_ : currentSystem())
        return system->temporaryDirectory(domain_.identifier());
    return errors::fileProviderError(errors::FileProviderCode::ProviderNotFound);
}

void Manager::waitForChangesOnItemsBelow(const ItemIdentifier& identifier, Handler<void> completion) const
{
    withSystem(completion,
        [&](System& system) { system.waitForChangesOnItemsBelow(domain_.identifier(), identifier, completion); }, bound_);
}

void Manager::userVisiblePath(const ItemIdentifier& identifier, Handler<QString> completion) const
{
    withSystem(completion, [&](System& system) { system.userVisiblePath(domain_.identifier(), identifier, completion); }, bound_);
}

void Manager::rootLevelAncestor(const ItemIdentifier& identifier, Handler<ItemIdentifier> completion) const
{
    withSystem(completion, [&](System& system) { system.rootLevelAncestor(domain_.identifier(), identifier, completion); }, bound_);
}

void Manager::services(const ItemIdentifier& identifier, Handler<ServiceMap> completion) const
{
    withSystem(completion, [&](System& system) { system.services(domain_.identifier(), identifier, completion); }, bound_);
}

} // namespace tessra::fileprovider
