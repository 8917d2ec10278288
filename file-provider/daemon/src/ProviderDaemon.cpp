/*
 * Keeps one runtime per registered domain, holding its extension, its sync engine and, where
 * mounting is on, its mount, in a map guarded by mutex_. Adding a domain registers the runtime,
 * makes the extension, opens the engine on the replica folder, mounts it and then begins a sync;
 * restoring takes the same path from the list saved in the defaults. Requests look a runtime up
 * under the lock, keep a shared pointer to it and work on its engine with the lock released. A
 * runtime without an engine is still starting and is hidden from those lookups. Shutdown works
 * once: it ends the sending first and unmounts last.
 */
#include "tessra/file_provider_daemon/ProviderDaemon.h"

#include "tessra/file_provider_daemon/ThumbnailCache.h"

#include <tessra/common/TessraError.h>
#include <tessra/fileprovider/Errors.h>
#include <tessra/foundation/Once.h>
#include <tessra/foundation/DispatchQueue.h>

#include <QDir>
#include <QMimeDatabase>

#include <atomic>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>

#include <sys/stat.h>

#include <algorithm>

namespace tessra::file_provider_daemon {

ProviderDaemon::ProviderDaemon(Options options)
    : options_(std::move(options))
    , logger_(QStringLiteral("com.harrowfield.tessra.fileprovider"), QStringLiteral("ProviderDaemon"))
{
}

// An owner may have called shutdown already, as the program does after its event loop; the second
// call then returns at once.
ProviderDaemon::~ProviderDaemon()
{
    shutdown();
}

// Two kinds of work count: syncs begun by bringUpToDate, which raise a shared counter, and folder
// listings the engines run by themselves. The program polls this before it exits, so work left out
// here could still run while the exit tears down what it uses.
bool ProviderDaemon::isSynchronising() const
{
    if (synchronising_->load() > 0)
        return true;
    std::lock_guard lock(mutex_);
    // A runtime that is still starting has no engine and is passed over.
    return std::any_of(runtimes_.begin(), runtimes_.end(),
        [](const auto& entry) { return entry.second->engine && entry.second->engine->hasListingsUnderWay(); });
}

foundation::Error ProviderDaemon::error(ErrorCode code, const QString& text) const
{
    return foundation::Error::withDescription(errorDomain, static_cast<qint64>(code), text);
}

// The identifier becomes a folder name below replicaRoot, and the engine's files and the temporary
// folder go there, so it must stay a single path component.
bool ProviderDaemon::isValidDomainIdentifier(const QString& identifier)
{
    // Commas and control characters name no backend; refused so that no
    // identifier can read as a list of options anywhere.
    const bool plain = std::none_of(identifier.begin(), identifier.end(),
        [](QChar c) { return c == u',' || c.category() == QChar::Other_Control; });
    // A lone dot would name replicaRoot itself. The last test refuses two dots in a row anywhere,
    // so "a..b" fails while "a.b" passes.
    return plain && !identifier.isEmpty() && identifier != QStringLiteral(".") && identifier != QStringLiteral("..")
        && !identifier.contains(u'/') && !identifier.contains(QStringLiteral(".."));
}

// A registered domain answers with the path chosen when it started, which may carry a number;
// another one gets the path it would ask for first.
QString ProviderDaemon::domainVisiblePath(const fp::Domain& domain) const
{
    {
        std::lock_guard lock(mutex_);
        const auto found = runtimes_.find(domain.identifier());
        if (found != runtimes_.end() && !found->second->visiblePath.isEmpty())
            return found->second->visiblePath;
    }
    return preferredVisiblePath(domain);
}

// Falls back to the identifier when the display name is empty, would nest folders through a slash,
// or would be hidden or climb upwards through a leading dot. With the root /home/u, "Work" gives
// /home/u/Work, while "a/b" gives /home/u/ and the identifier. Takes no lock, since start calls it
// with mutex_ held.
QString ProviderDaemon::preferredVisiblePath(const fp::Domain& domain) const
{
    const QString name = domain.displayName().isEmpty() || domain.displayName().contains(u'/')
            || domain.displayName().startsWith(u'.')
        ? domain.identifier()
        : domain.displayName();
    return options_.visibleRoot + u'/' + name;
}

// The caller holds mutex_, because the map is walked here without locking. The whole list is
// written each time, so a domain that has left runtimes_ leaves the saved list too.
void ProviderDaemon::saveDomains()
{
    if (!options_.defaults)
        return;
    QJsonArray list;
    for (const auto& [identifier, runtime] : runtimes_) {
        // restoreDomains reads these same four keys; a key renamed here must be renamed there. The
        // account is the one the replica was made for, not the one signed in at the time of
        // saving.
        list.append(QJsonObject { { QStringLiteral("identifier"), identifier },
            { QStringLiteral("displayName"), runtime->domain.displayName() },
            { QStringLiteral("stringSearch"), runtime->domain.supportsStringSearchRequest() },
            { QStringLiteral("account"), runtime->account } });
    }
    options_.defaults->setString(domainsKey, QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
}

void ProviderDaemon::restoreDomains()
{
    if (!options_.defaults)
        return;
    // Read once, before the loop: each domain added below saves the list again with only those
    // registered so far.
    const auto text = options_.defaults->string(domainsKey);
    if (!text)
        return;
    // Text that does not parse yields an empty array, so nothing is restored and nothing fails.
    for (const QJsonValue& value : QJsonDocument::fromJson(text->toUtf8()).array()) {
        const QJsonObject object = value.toObject();
        fp::Domain domain(object.value(QStringLiteral("identifier")).toString(),
            object.value(QStringLiteral("displayName")).toString());
        domain.setSupportsStringSearchRequest(object.value(QStringLiteral("stringSearch")).toBool());
        const QString account = object.value(QStringLiteral("account")).toString();
        if (!isValidDomainIdentifier(domain.identifier()))
            continue;
        // Both accounts must be known to differ. With "a#7@host" saved and "b#9@host" signed in
        // the replica goes; with nobody signed in it is kept and restored.
        if (!account.isEmpty() && !currentAccount().isEmpty() && account != currentAccount()) {
            // Another account signed in meanwhile: its domain is added anew.
            TESSRA_LOG_INFO(logger_, "restoreDomains",
                QStringLiteral("the replica of %1 was made for another account; it goes").arg(domain.identifier()));
            discardReplica(domain);
            continue;
        }
        // A domain that fails is logged and the loop goes on to the next one.
        addDomain(domain, [this, identifier = domain.identifier()](foundation::Result<void> result) {
            if (!result.ok())
                TESSRA_LOG_ERROR(logger_, "restoreDomains",
                    QStringLiteral("The domain “%1” is left out: %2").arg(identifier, result.error().description()));
        });
    }
}

// Asked anew on each call, so that a sign-in shows at the next comparison. Empty means not known,
// and callers then do not treat the account as changed.
QString ProviderDaemon::currentAccount() const
{
    return options_.account ? options_.account() : QString();
}

// Opens the replica without an extension or a mount, just to remove it through the engine, which
// sets unsent files aside. The domain is never registered in runtimes_ for this.
void ProviderDaemon::discardReplica(const fp::Domain& domain)
{
    fp::SyncEngine::Options engineOptions;
    engineOptions.domain = domain;
    engineOptions.folder = options_.replicaRoot + u'/' + domain.identifier();
    engineOptions.preservedRoot = options_.preservedRoot;
    engineOptions.clock = options_.clock;
    if (!QFileInfo::exists(engineOptions.folder))
        return;
    auto engine = fp::SyncEngine::open(engineOptions);
    if (!engine.ok()) {
        TESSRA_LOG_ERROR(logger_, "discardReplica", engine.error().description());
        return;
    }
    // The result has three outcomes: an error, success with a folder when unsent files were moved
    // there, and success without one, when the user is told nothing.
    const auto removed = engine.value()->removeLocalData(fp::DomainRemovalMode::PreserveDirtyUserData);
    if (!removed.ok())
        TESSRA_LOG_ERROR(logger_, "discardReplica", removed.error().description());
    else if (removed.value() && options_.notify)
        options_.notify(domain.displayName(),
            QStringLiteral("Files with changes not yet uploaded by the account signed in before were moved to %1").arg(*removed.value()));
}

// Returns copies, so callers can loop over them while they call methods that lock mutex_ or change
// the map. Domains still starting are included.
std::vector<fp::Domain> ProviderDaemon::domains() const
{
    std::lock_guard lock(mutex_);
    std::vector<fp::Domain> result;
    for (const auto& [identifier, runtime] : runtimes_)
        result.push_back(runtime->domain);
    return result;
}

// The shared pointer keeps the runtime alive for the caller even when removeDomain erases it from
// the map meanwhile. Since one without an engine is never returned, callers use the engine
// unchecked.
std::shared_ptr<ProviderDaemon::Runtime> ProviderDaemon::runtime(const QString& domainIdentifier) const
{
    // A domain still starting has no engine yet and counts as not there.
    std::lock_guard lock(mutex_);
    const auto found = runtimes_.find(domainIdentifier);
    return found == runtimes_.end() || !found->second->engine ? nullptr : found->second;
}

// Empty when the domain is unknown or still starting, and also when mounting is off or failed;
// domainVisiblePath gives a path in those cases too.
QString ProviderDaemon::mountPoint(const QString& domainIdentifier) const
{
    const auto found = runtime(domainIdentifier);
    return found && found->mount ? found->mount->mountPoint() : QString();
}

std::shared_ptr<fp::SyncEngine> ProviderDaemon::engine(const QString& domainIdentifier) const
{
    const auto found = runtime(domainIdentifier);
    return found ? found->engine : nullptr;
}

// Fails only without an extension or an engine, and then takes the registration back. The lock is
// held for the map alone, not while the extension is made, as the extension calls back into the
// daemon, for instance for its temporary folder.
foundation::Result<std::shared_ptr<ProviderDaemon::Runtime>> ProviderDaemon::start(const fp::Domain& domain)
{
    auto made = std::make_shared<Runtime>(Runtime { domain, nullptr, nullptr, nullptr, QString(), currentAccount() });
    {
        // Registered first: the extension asks its manager while it starts.
        std::lock_guard lock(mutex_);
        // Never over another domain's folder: a second domain gets its own.
        const QString preferred = preferredVisiblePath(domain);
        made->visiblePath = preferred;
        // The number is put after the preferred path, not after the last attempt: if "Work" is
        // taken, "Work 2" is tried, then "Work 3". The domain's own entry does not count as taken.
        // The lock stays held until the runtime is registered, so two domains starting together
        // cannot choose the same path.
        for (int n = 2;; ++n) {
            bool taken = false;
            for (const auto& [identifier, other] : runtimes_)
                taken = taken || (identifier != domain.identifier() && other->visiblePath == made->visiblePath);
            if (!taken)
                break;
            made->visiblePath = preferred + QStringLiteral(" %1").arg(n);
        }
        runtimes_[domain.identifier()] = made;
    }
    made->extension = options_.extensionFactory ? options_.extensionFactory(domain) : nullptr;
    if (!made->extension) {
        std::lock_guard lock(mutex_);
        // An entry left behind without an engine would make addDomain refuse this domain as still
        // starting.
        runtimes_.erase(domain.identifier());
        return error(ErrorCode::InvalidDomain, QStringLiteral("No extension for “%1”").arg(domain.identifier()));
    }
    fp::SyncEngine::Options engineOptions;
    engineOptions.domain = domain;
    engineOptions.folder = options_.replicaRoot + u'/' + domain.identifier();
    engineOptions.preservedRoot = options_.preservedRoot;
    engineOptions.extension = made->extension;
    engineOptions.clock = options_.clock;
    engineOptions.notify = options_.notify;
    if (options_.signInNeeded) {
        // The engine's callback carries only the failure; the domain is added here so that the
        // receiver knows whose sign-in to show.
        engineOptions.signInNeeded = [signInNeeded = options_.signInNeeded, domain](const foundation::Error& failure) {
            signInNeeded(domain, failure);
        };
    }
    // How much of the service's files stays here as clean copies (bytes; the engine's default else).
    if (const qint64 limit = options_.defaults ? options_.defaults->integer(localCopiesLimitKey) : 0; limit > 0)
        engineOptions.localCopiesLimit = limit;
    auto engine = fp::SyncEngine::open(engineOptions);
    if (!engine.ok()) {
        // The extension has already been made and may be at work, so it is ended before its
        // registration goes.
        made->extension->invalidate();
        std::lock_guard lock(mutex_);
        runtimes_.erase(domain.identifier());
        return engine.error();
    }
    made->engine = engine.value();
    if (options_.mount) {
        const QString identifier = domain.identifier();
        auto mounted = fp::FuseMount::mount({ .mountPoint = made->visiblePath,
            .engine = made->engine,
            .folderOpened =
                [this, identifier](const fp::ItemIdentifier& folder, pid_t opener) {
                    // Walks (find, du, rsync) show no pictures: only a file manager asks.
                    if (!showsThumbnails(opener))
                        return;
                    {
                        std::lock_guard lock(mutex_);
                        // The insert fails when the key is already there, so reopening a folder
                        // does not fetch its pictures again. The domain in the key keeps equal
                        // folder identifiers of two domains apart, such as their roots.
                        if (!thumbnailedFolders_.insert(identifier + u'/' + folder.text()).second)
                            return;
                    }
                    // Runs after the lock is released. The outcome is dropped: a missing picture
                    // is no failure of opening the folder.
                    cacheThumbnails(identifier, folder, [](foundation::Result<void>) { });
                },
            .errorNumber = serviceErrno });
        if (mounted.ok()) {
            made->mount = std::move(mounted).value();
        } else {
            // The replica still works for the host; the user learns why no folder shows.
            TESSRA_LOG_ERROR(logger_, "start", mounted.error().description());
            if (options_.notify)
                options_.notify(domain.displayName(), mounted.error().localizedDescription());
        }
    }
    if (const auto recovered = made->engine->recoveredTo(); recovered && options_.notify)
        options_.notify(domain.displayName(),
            QStringLiteral("The local copy was damaged and is rebuilt; files with unsent changes were kept in %1.").arg(*recovered));
    return made;
}

// Does nothing when the domain is gone or still starting; the program's delayed retry can arrive
// minutes after a domain was removed.
void ProviderDaemon::resumeAfterSignIn(const QString& domainIdentifier)
{
    if (const auto running = engine(domainIdentifier))
        running->resumeAfterSignIn();
}

// Also the way to refresh a domain that is already there: for the same account it is reconnected
// and synced, for another account it is removed and started anew. Success means that the domain
// runs, not that its first sync has ended.
void ProviderDaemon::addDomain(const fp::Domain& domain, fp::Handler<void> completion)
{
    if (!isValidDomainIdentifier(domain.identifier())) {
        completion(error(ErrorCode::InvalidDomain, QStringLiteral("“%1” cannot name a domain").arg(domain.identifier())));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (stopped_) {
            completion(error(ErrorCode::Stopped, QStringLiteral("The file provider is stopping")));
            return;
        }
    }
    {
        std::lock_guard lock(mutex_);
        // Registered without an engine means that another call is inside start; a second start
        // would replace that call's entry.
        if (runtimes_.count(domain.identifier()) && !runtimes_.at(domain.identifier())->engine) {
            completion(error(ErrorCode::Stopped, QStringLiteral("“%1” is still starting").arg(domain.identifier())));
            return;
        }
    }
    // Runs for a repeated add as well, and before the extension is made or a sync begins, so that
    // these already work with the credential and caches the callback has renewed.
    if (options_.domainAdded)
        options_.domainAdded(domain);
    if (auto existing = runtime(domain.identifier())) {
        const QString account = currentAccount();
        // An account unknown on either side counts as the same, so adding a domain while signed
        // out does not discard its replica.
        if (existing->account.isEmpty() || account.isEmpty() || existing->account == account) {
            existing->engine->reconnect();
            bringUpToDate(existing, false);
            completion({});
            return;
        }
        // Another account signed in: the replica, its mount and caches go
        // (unsent files set aside) and the domain starts anew for it.
        TESSRA_LOG_INFO(logger_, "addDomain", QStringLiteral("%1 is added for another account").arg(domain.identifier()));
        std::optional<foundation::Error> failed;
        // removeDomain answers before it returns, which is why the handler may hold a reference to
        // a local and the result can be read right after.
        removeDomain(domain, fp::DomainRemovalMode::PreserveDirtyUserData, [&failed](foundation::Result<std::optional<QString>> removed) {
            if (!removed.ok())
                failed = removed.error();
        });
        if (failed) {
            completion(*failed);
            return;
        }
    }
    auto started = start(domain);
    if (!started.ok()) {
        completion(started.error());
        return;
    }
    {
        // Reached only after a successful start, so a domain that could not start is not added to
        // the saved list.
        std::lock_guard lock(mutex_);
        saveDomains();
    }
    TESSRA_LOG_INFO(logger_, "addDomain", QStringLiteral("domain %1 added").arg(domain.identifier()));
    // A replica without an anchor imports the domain's files: the extension hears when that is done.
    bringUpToDate(started.value(), !started.value()->engine->anchor());
    completion({});
}

// Raises the counter once and lowers it once on each way out: a failed sync, a finished import, or
// the end of the root's listing. A path added here must keep that balance, or isSynchronising
// never turns false and the exit waits until its deadline.
void ProviderDaemon::bringUpToDate(const std::shared_ptr<Runtime>& runtime, bool importing)
{
    ++*synchronising_;
    auto engine = runtime->engine;
    // Nothing of the daemon is used here: a stop may end it before the sync ends.
    engine->synchronise([counter = synchronising_, logger = logger_, engine, identifier = runtime->domain.identifier(), importing, extension = runtime->extension](
                            foundation::Result<void> result) {
        if (!result.ok()) {
            --*counter;
            TESSRA_LOG_ERROR(logger, "addDomain", QStringLiteral("the sync of %1 failed: %2").arg(identifier, result.error().description()));
            return;
        }
        if (importing) {
            --*counter;
            extension->importDidFinish([] { });
            return;
        }
        // The changes since the anchor hold no new projects: the root is listed again.
        engine->relistFolder(fp::ItemIdentifier::rootContainer(), [counter, logger, identifier](foundation::Result<void> listed) {
            // Lowered only now, so the listing counts as synchronising along with the sync before
            // it.
            --*counter;
            if (!listed.ok())
                TESSRA_LOG_ERROR(logger, "addDomain",
                    QStringLiteral("the root of %1 was not listed again: %2").arg(identifier, listed.error().description()));
        });
    });
}

// The domain is unregistered first, so that new lookups no longer find it; then the extension
// ends, the folder is unmounted and the data goes last, because the mount is served by the engine
// whose files are removed. Each path answers before returning, which addDomain and
// removeAllDomains rely on.
void ProviderDaemon::removeDomain(const fp::Domain& domain, fp::DomainRemovalMode mode, fp::Handler<std::optional<QString>> completion)
{
    std::shared_ptr<Runtime> removed;
    {
        std::lock_guard lock(mutex_);
        const auto found = runtimes_.find(domain.identifier());
        if (found != runtimes_.end()) {
            removed = found->second;
            runtimes_.erase(found);
            // Saved before the data is removed: should that removal fail, the domain still does
            // not come back at the next start.
            saveDomains();
        }
    }
    if (!removed) {
        completion(error(ErrorCode::UnknownDomain, QStringLiteral("No domain “%1”").arg(domain.identifier())));
        return;
    }
    removed->extension->invalidate();
    if (removed->mount)
        removed->mount->unmount();
    auto result = removed->engine->removeLocalData(mode);
    TESSRA_LOG_INFO(logger_, "removeDomain", QStringLiteral("domain %1 removed").arg(domain.identifier()));
    if (!result.ok())
        completion(result.error());
    else
        completion(result.value());
}

// One failure does not stop the rest. If the second and third of three domains fail, all three are
// tried and the second's error is reported.
void ProviderDaemon::removeAllDomains(fp::Handler<void> completion)
{
    std::optional<foundation::Error> failure;
    for (const fp::Domain& domain : domains()) {
        removeDomain(domain, fp::DomainRemovalMode::PreserveDirtyUserData, [&failure](foundation::Result<std::optional<QString>> result) {
            if (!result.ok() && !failure)
                failure = result.error();
        });
    }
    completion(failure ? foundation::Result<void>(*failure) : foundation::Result<void>());
}

// The item is ignored. The answer comes when the sync has ended, whether it worked or not; an
// unknown domain is the only error the caller hears.
void ProviderDaemon::signalEnumerator(const QString& domainIdentifier, const fp::ItemIdentifier&, fp::Handler<void> completion)
{
    const auto found = runtime(domainIdentifier);
    if (!found) {
        completion(error(ErrorCode::UnknownDomain, QStringLiteral("No domain “%1”").arg(domainIdentifier)));
        return;
    }
    // Every signal brings the whole replica up to date from its anchor. The
    // answer says the signal was taken: a sync that fails (offline, signed
    // out, disconnected) is tried again at the next signal, and is no reason
    // for the caller to stop, least of all a take-down.
    found->engine->synchronise([logger = logger_, domainIdentifier, completion = std::move(completion)](foundation::Result<void> synced) {
        if (!synced.ok())
            TESSRA_LOG_ERROR(logger, "signalEnumerator",
                QStringLiteral("the sync of %1 failed: %2").arg(domainIdentifier, synced.error().description()));
        completion({});
    });
}

// Only the engine is told: the runtime stays registered and its mount stays in place, until
// reconnect or another addDomain for the domain connects it again.
void ProviderDaemon::disconnect(const QString& domainIdentifier, const QString& reason, fp::DisconnectOptions,
    fp::Handler<void> completion)
{
    const auto found = runtime(domainIdentifier);
    if (!found) {
        completion(error(ErrorCode::UnknownDomain, QStringLiteral("No domain “%1”").arg(domainIdentifier)));
        return;
    }
    found->engine->disconnect(reason);
    completion({});
}

void ProviderDaemon::reconnect(const QString& domainIdentifier, fp::Handler<void> completion)
{
    const auto found = runtime(domainIdentifier);
    if (!found) {
        completion(error(ErrorCode::UnknownDomain, QStringLiteral("No domain “%1”").arg(domainIdentifier)));
        return;
    }
    found->engine->reconnect();
    completion({});
}

void ProviderDaemon::reimportItemsBelow(
    const QString& domainIdentifier, const fp::ItemIdentifier& identifier, fp::Handler<void> completion)
{
    const auto found = runtime(domainIdentifier);
    if (!found) {
        completion(error(ErrorCode::UnknownDomain, QStringLiteral("No domain “%1”").arg(domainIdentifier)));
        return;
    }
    // The handler holds the extension rather than this daemon, so it works even if the domain is
    // removed meanwhile. The extension hears of the finished import before the caller is answered,
    // and only on success.
    found->engine->reimportItemsBelow(identifier,
        [extension = found->extension, completion = std::move(completion)](foundation::Result<void> result) {
            if (result.ok())
                extension->importDidFinish([] { });
            completion(result);
        });
}

// The connection state lives in the engine, so it is set on each copy at the time of asking. A
// domain still starting is reported as connected.
void ProviderDaemon::allDomains(fp::Handler<std::vector<fp::Domain>> completion)
{
    std::vector<fp::Domain> result;
    for (fp::Domain domain : domains()) {
        const auto found = runtime(domain.identifier());
        domain.setDisconnected(found && found->engine->isDisconnected());
        result.push_back(std::move(domain));
    }
    completion(std::move(result));
}

foundation::Result<QString> ProviderDaemon::temporaryDirectory(const QString& domainIdentifier)
{
    {
        // Asked by the extension while it starts, before its engine is there.
        std::lock_guard lock(mutex_);
        // Looks in the map directly, as runtime() would hide a domain without an engine. Being
        // registered also means that the identifier passed the check in addDomain, so the path
        // stays below replicaRoot.
        if (!runtimes_.count(domainIdentifier))
            return error(ErrorCode::UnknownDomain, QStringLiteral("No domain “%1”").arg(domainIdentifier));
    }
    const QString path = options_.replicaRoot + u'/' + domainIdentifier + QStringLiteral("/temporary");
    // mkpath also succeeds on a folder that exists, so asking again is fine. The mode is set
    // explicitly because a new folder's permissions otherwise follow the umask; 0700 leaves it to
    // the owner alone.
    if (!QDir().mkpath(path) || ::chmod(QFile::encodeName(path).constData(), 0700) != 0)
        return error(ErrorCode::Storage, QStringLiteral("The folder %1 cannot be made").arg(path));
    return path;
}

void ProviderDaemon::waitForChangesOnItemsBelow(
    const QString& domainIdentifier, const fp::ItemIdentifier& identifier, fp::Handler<void> completion)
{
    const auto found = runtime(domainIdentifier);
    if (!found) {
        completion(error(ErrorCode::UnknownDomain, QStringLiteral("No domain “%1”").arg(domainIdentifier)));
        return;
    }
    // The engine answers once its scheduler has seen every change below
    // answered. A caller hears "unreachable" after a minute without, and
    // may ask again; the engine's answer then goes nowhere.
    auto answer = std::make_shared<foundation::Once>();
    // Two callbacks may answer, so they share one handler, and the Once lets just the first
    // through. An engine answer after 59 seconds wins and the timer then does nothing; one after
    // 61 seconds finds the caller already answered.
    auto shared = std::make_shared<fp::Handler<void>>(std::move(completion));
    found->engine->whenNoChangesBelow(identifier, [answer, shared](foundation::Result<void> result) {
        answer->call([&] { (*shared)(std::move(result)); });
    });
    foundation::after(
        std::chrono::minutes(1), foundation::globalQueue(),
        [answer, shared] {
            answer->call([&] { (*shared)(fp::errors::fileProviderError(fp::errors::FileProviderCode::ServerUnreachable)); });
        },
        options_.clock ? *options_.clock : foundation::defaultClock());
}

// May be called repeatedly; the first call does the work. Engines are stopped for all domains
// before anything is unmounted, and the stopping callback runs in between so that requests waiting
// on the service end and the unmounts can finish.
void ProviderDaemon::shutdown()
{
    std::map<QString, std::shared_ptr<Runtime>> runtimes;
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return;
        stopped_ = true;
        // Flag and copy are taken under one lock, so an addDomain that checks later is refused.
        // The loops use the copy unlocked, since an unmount waits for requests and opening a
        // folder may itself need mutex_. runtimes_ stays filled, so isSynchronising can still ask
        // the engines afterwards.
        runtimes = runtimes_;
    }
    TESSRA_LOG_INFO(logger_, "shutdown", QStringLiteral("stopping %1 domains").arg(runtimes.size()));
    // Every change is stored when it is made; stopping only ends the sending.
    for (const auto& [identifier, runtime] : runtimes) {
        runtime->engine->shutdown();
        runtime->extension->invalidate();
    }
    // An unmount waits for the mount's requests, and those may wait on the service.
    if (options_.stopping)
        options_.stopping();
    TESSRA_LOG_INFO(logger_, "shutdown", QStringLiteral("sending stopped; unmounting"));
    for (const auto& [identifier, runtime] : runtimes) {
        if (runtime->mount)
            runtime->mount->unmount();
    }
    TESSRA_LOG_INFO(logger_, "shutdown", QStringLiteral("stopped"));
}

} // namespace tessra::file_provider_daemon
