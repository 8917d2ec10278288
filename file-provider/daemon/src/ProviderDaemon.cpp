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

ProviderDaemon::~ProviderDaemon()
{
    shutdown();
}

bool ProviderDaemon::isSynchronising() const
{
    if (synchronising_->load() > 0)
        return true;
    std::lock_guard lock(mutex_);
    return std::any_of(runtimes_.begin(), runtimes_.end(),
        [](const auto& entry) { return entry.second->engine && entry.second->engine->hasListingsUnderWay(); });
}

foundation::Error ProviderDaemon::error(ErrorCode code, const QString& text) const
{
    return foundation::Error::withDescription(errorDomain, static_cast<qint64>(code), text);
}

bool ProviderDaemon::isValidDomainIdentifier(const QString& identifier)
{
    // Commas and control characters name no backend; refused so that no
    // identifier can read as a list of options anywhere.
    const bool plain = std::none_of(identifier.begin(), identifier.end(),
        [](QChar c) { return c == u',' || c.category() == QChar::Other_Control; });
    return plain && !identifier.isEmpty() && identifier != QStringLiteral(".") && identifier != QStringLiteral("..")
        && !identifier.contains(u'/') && !identifier.contains(QStringLiteral(".."));
}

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

QString ProviderDaemon::preferredVisiblePath(const fp::Domain& domain) const
{
    const QString name = domain.displayName().isEmpty() || domain.displayName().contains(u'/')
            || domain.displayName().startsWith(u'.')
        ? domain.identifier()
        : domain.displayName();
    return options_.visibleRoot + u'/' + name;
}

void ProviderDaemon::saveDomains()
{
    if (!options_.defaults)
        return;
    QJsonArray list;
    for (const auto& [identifier, runtime] : runtimes_) {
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
    const auto text = options_.defaults->string(domainsKey);
    if (!text)
        return;
    for (const QJsonValue& value : QJsonDocument::fromJson(text->toUtf8()).array()) {
        const QJsonObject object = value.toObject();
        fp::Domain domain(object.value(QStringLiteral("identifier")).toString(),
            object.value(QStringLiteral("displayName")).toString());
        domain.setSupportsStringSearchRequest(object.value(QStringLiteral("stringSearch")).toBool());
        const QString account = object.value(QStringLiteral("account")).toString();
        if (!isValidDomainIdentifier(domain.identifier()))
            continue;
        if (!account.isEmpty() && !currentAccount().isEmpty() && account != currentAccount()) {
            // Another account signed in meanwhile: its domain is added anew.
            TESSRA_LOG_INFO(logger_, "restoreDomains",
                QStringLiteral("the replica of %1 was made for another account; it goes").arg(domain.identifier()));
            discardReplica(domain);
            continue;
        }
        addDomain(domain, [this, identifier = domain.identifier()](foundation::Result<void> result) {
            if (!result.ok())
                TESSRA_LOG_ERROR(logger_, "restoreDomains",
                    QStringLiteral("The domain “%1” is left out: %2").arg(identifier, result.error().description()));
        });
    }
}

QString ProviderDaemon::currentAccount() const
{
    return options_.account ? options_.account() : QString();
}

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
    const auto removed = engine.value()->removeLocalData(fp::DomainRemovalMode::PreserveDirtyUserData);
    if (!removed.ok())
        TESSRA_LOG_ERROR(logger_, "discardReplica", removed.error().description());
    else if (removed.value() && options_.notify)
        options_.notify(domain.displayName(),
            QStringLiteral("Files with changes not yet uploaded by the account signed in before were moved to %1").arg(*removed.value()));
}

std::vector<fp::Domain> ProviderDaemon::domains() const
{
    std::lock_guard lock(mutex_);
    std::vector<fp::Domain> result;
    for (const auto& [identifier, runtime] : runtimes_)
        result.push_back(runtime->domain);
    return result;
}

std::shared_ptr<ProviderDaemon::Runtime> ProviderDaemon::runtime(const QString& domainIdentifier) const
{
    // A domain still starting has no engine yet and counts as not there.
    std::lock_guard lock(mutex_);
    const auto found = runtimes_.find(domainIdentifier);
    return found == runtimes_.end() || !found->second->engine ? nullptr : found->second;
}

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

foundation::Result<std::shared_ptr<ProviderDaemon::Runtime>> ProviderDaemon::start(const fp::Domain& domain)
{
    auto made = std::make_shared<Runtime>(Runtime { domain, nullptr, nullptr, nullptr, QString(), currentAccount() });
    {
        // Registered first: the extension asks its manager while it starts.
        std::lock_guard lock(mutex_);
        // Never over another domain's folder: a second domain gets its own.
        const QString preferred = preferredVisiblePath(domain);
        made->visiblePath = preferred;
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
        engineOptions.signInNeeded = [signInNeeded = options_.signInNeeded, domain](const foundation::Error& failure) {
            signInNeeded(domain, failure);
        };
    }
    // How much of the service's files stays here as clean copies (bytes; the engine's default else).
    if (const qint64 limit = options_.defaults ? options_.defaults->integer(localCopiesLimitKey) : 0; limit > 0)
        engineOptions.localCopiesLimit = limit;
    auto engine = fp::SyncEngine::open(engineOptions);
    if (!engine.ok()) {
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
                        if (!thumbnailedFolders_.insert(identifier + u'/' + folder.text()).second)
                            return;
                    }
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

void ProviderDaemon::resumeAfterSignIn(const QString& domainIdentifier)
{
    if (const auto running = engine(domainIdentifier))
        running->resumeAfterSignIn();
}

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
        if (runtimes_.count(domain.identifier()) && !runtimes_.at(domain.identifier())->engine) {
            completion(error(ErrorCode::Stopped, QStringLiteral("“%1” is still starting").arg(domain.identifier())));
            return;
        }
    }
    if (options_.domainAdded)
        options_.domainAdded(domain);
    if (auto existing = runtime(domain.identifier())) {
        const QString account = currentAccount();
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
        std::lock_guard lock(mutex_);
        saveDomains();
    }
    TESSRA_LOG_INFO(logger_, "addDomain", QStringLiteral("domain %1 added").arg(domain.identifier()));
    // A replica without an anchor imports the domain's files: the extension hears when that is done.
    bringUpToDate(started.value(), !started.value()->engine->anchor());
    completion({});
}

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
            --*counter;
            if (!listed.ok())
                TESSRA_LOG_ERROR(logger, "addDomain",
                    QStringLiteral("the root of %1 was not listed again: %2").arg(identifier, listed.error().description()));
        });
    });
}

void ProviderDaemon::removeDomain(const fp::Domain& domain, fp::DomainRemovalMode mode, fp::Handler<std::optional<QString>> completion)
{
    std::shared_ptr<Runtime> removed;
    {
        std::lock_guard lock(mutex_);
        const auto found = runtimes_.find(domain.identifier());
        if (found != runtimes_.end()) {
            removed = found->second;
            runtimes_.erase(found);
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
    found->engine->reimportItemsBelow(identifier,
        [extension = found->extension, completion = std::move(completion)](foundation::Result<void> result) {
            if (result.ok())
                extension->importDidFinish([] { });
            completion(result);
        });
}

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
        if (!runtimes_.count(domainIdentifier))
            return error(ErrorCode::UnknownDomain, QStringLiteral("No domain “%1”").arg(domainIdentifier));
    }
    const QString path = options_.replicaRoot + u'/' + domainIdentifier + QStringLiteral("/temporary");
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

foundation::Result<QString> ProviderDaemon::pathOf(const QString& domainIdentifier, const fp::ItemIdentifier& identifier) const
{
    const auto found = runtime(domainIdentifier);
    if (!found)
        return error(ErrorCode::UnknownDomain, QStringLiteral("No domain “%1”").arg(domainIdentifier));
    QStringList names;
    fp::ItemIdentifier current = identifier;
    for (int depth = 0; current != fp::ItemIdentifier::rootContainer(); ++depth) {
        const auto item = found->engine->item(current);
        if (!item || depth > 4096)
            return fp::errors::nonExistentItem(identifier);
        names.prepend(item->localName);
        current = item->parent;
    }
    const QString root = found->visiblePath;
    return names.isEmpty() ? root : root + u'/' + names.join(u'/');
}

void ProviderDaemon::locate(const QString& domainIdentifier, const fp::ItemIdentifier& identifier,
    fp::Handler<QString> completion, int depth)
{
    if (auto path = pathOf(domainIdentifier, identifier); path.ok() || depth > 64) {
        completion(std::move(path));
        return;
    }
    const auto found = runtime(domainIdentifier);
    if (!found) {
        completion(error(ErrorCode::UnknownDomain, QStringLiteral("No domain “%1”").arg(domainIdentifier)));
        return;
    }
    // Not in the replica yet: the extension says where it is; its folder is
    // found the same way, then listed (again, when it was listed before).
    found->extension->item(identifier, fp::Request {},
        [this, domainIdentifier, identifier, depth, completion = std::move(completion)](foundation::Result<fp::ItemPtr> item) mutable {
            if (!item.ok() || !item.value()) {
                completion(item.ok() ? fp::errors::nonExistentItem(identifier) : item.error());
                return;
            }
            const fp::ItemIdentifier parent = item.value()->parentItemIdentifier();
            locate(domainIdentifier, parent,
                [this, domainIdentifier, identifier, parent, completion = std::move(completion)](
                    foundation::Result<QString> above) mutable {
                    const auto engine = this->engine(domainIdentifier);
                    if (!above.ok() || !engine) {
                        completion(above.ok() ? fp::errors::nonExistentItem(identifier) : above.error());
                        return;
                    }
                    auto listed = [this, domainIdentifier, identifier, completion = std::move(completion)](
                                      foundation::Result<void> result) {
                        if (!result.ok())
                            completion(result.error());
                        else
                            completion(pathOf(domainIdentifier, identifier));
                    };
                    if (engine->isListed(parent))
                        engine->reimportItemsBelow(parent, std::move(listed));
                    else
                        engine->listFolder(parent, std::move(listed));
                },
                depth + 1);
        });
}

foundation::Result<fp::UserVisibleItem> ProviderDaemon::itemAtPath(const QString& path) const
{
    const QString cleaned = QDir::cleanPath(path);
    for (const fp::Domain& domain : domains()) {
        const QString root = domainVisiblePath(domain);
        if (cleaned != root && !cleaned.startsWith(root + u'/'))
            continue;
        const auto found = runtime(domain.identifier());
        if (!found)
            break;
        fp::ItemIdentifier current = fp::ItemIdentifier::rootContainer();
        for (const QString& name : cleaned.mid(root.size()).split(u'/', Qt::SkipEmptyParts)) {
            const auto child = found->engine->childNamed(current, name);
            if (!child)
                return fp::errors::fileProviderError(fp::errors::FileProviderCode::NoSuchItem);
            current = child->identifier;
        }
        return fp::UserVisibleItem { current, domain.identifier() };
    }
    return fp::errors::fileProviderError(fp::errors::FileProviderCode::NoSuchItem);
}

void ProviderDaemon::findItemAtPath(const QString& path, fp::Handler<fp::UserVisibleItem> completion, int depth)
{
    const QString cleaned = QDir::cleanPath(path);
    for (const fp::Domain& domain : domains()) {
        const QString root = domainVisiblePath(domain);
        if (cleaned != root && !cleaned.startsWith(root + u'/'))
            continue;
        const auto found = runtime(domain.identifier());
        if (!found)
            break;
        fp::ItemIdentifier current = fp::ItemIdentifier::rootContainer();
        for (const QString& name : cleaned.mid(root.size()).split(u'/', Qt::SkipEmptyParts)) {
            const auto child = found->engine->childNamed(current, name);
            if (child) {
                current = child->identifier;
                continue;
            }
            // A folder the file manager has not listed yet: the extension lists it, then the walk goes on.
            if (found->engine->isListed(current) || depth > 64) {
                completion(fp::errors::fileProviderError(fp::errors::FileProviderCode::NoSuchItem));
                return;
            }
            found->engine->listFolder(current,
                [this, path, depth, completion = std::move(completion)](foundation::Result<void> listed) mutable {
                    if (!listed.ok()) {
                        completion(listed.error());
                        return;
                    }
                    findItemAtPath(path, std::move(completion), depth + 1);
                });
            return;
        }
        completion(fp::UserVisibleItem { current, domain.identifier() });
        return;
    }
    completion(fp::errors::fileProviderError(fp::errors::FileProviderCode::NoSuchItem));
}

void ProviderDaemon::userVisiblePath(const QString& domainIdentifier, const fp::ItemIdentifier& identifier, fp::Handler<QString> completion)
{
    auto result = pathOf(domainIdentifier, identifier);
    foundation::globalQueue().post([result = std::move(result), completion = std::move(completion)] { completion(result); });
}

void ProviderDaemon::identifierForUserVisibleFile(const QString& path, fp::Handler<fp::UserVisibleItem> completion)
{
    findItemAtPath(path, [completion = std::move(completion)](foundation::Result<fp::UserVisibleItem> result) {
        foundation::globalQueue().post([result = std::move(result), completion] { completion(result); });
    });
}

void ProviderDaemon::rootLevelAncestor(const QString& domainIdentifier, const fp::ItemIdentifier& identifier,
    fp::Handler<fp::ItemIdentifier> completion)
{
    const auto found = runtime(domainIdentifier);
    foundation::Result<fp::ItemIdentifier> result = fp::errors::nonExistentItem(identifier);
    if (!found) {
        result = error(ErrorCode::UnknownDomain, QStringLiteral("No domain “%1”").arg(domainIdentifier));
    } else {
        fp::ItemIdentifier current = identifier;
        for (int depth = 0; depth < 4096; ++depth) {
            const auto item = found->engine->item(current);
            if (!item || current == fp::ItemIdentifier::rootContainer())
                break;
            if (item->parent == fp::ItemIdentifier::rootContainer()) {
                result = current;
                break;
            }
            current = item->parent;
        }
    }
    foundation::globalQueue().post([result = std::move(result), completion = std::move(completion)] { completion(result); });
}

namespace {

// A service of the extension in this process: connecting asks its listener.
class LocalService final : public fp::Service {
public:
    LocalService(std::shared_ptr<fp::ServiceSource> source, fp::ServicePeer peer)
        : source_(std::move(source))
        , peer_(std::move(peer))
    {
    }
    QString name() const override { return source_->serviceName(); }
    void connect(fp::Handler<std::shared_ptr<fp::ServiceObject>> completion) override
    {
        auto endpoint = source_->makeListenerEndpoint();
        if (!endpoint) {
            completion(fp::errors::cocoaError(fp::errors::CocoaCode::FeatureUnsupported));
            return;
        }
        completion(endpoint->acceptConnection(peer_));
    }

private:
    std::shared_ptr<fp::ServiceSource> source_;
    fp::ServicePeer peer_;
};

} // namespace

void ProviderDaemon::services(const QString& domainIdentifier, const fp::ItemIdentifier& identifier, fp::Handler<fp::ServiceMap> completion)
{
    const auto found = runtime(domainIdentifier);
    if (!found) {
        completion(error(ErrorCode::UnknownDomain, QStringLiteral("No domain “%1”").arg(domainIdentifier)));
        return;
    }
    auto* servicing = dynamic_cast<fp::Servicing*>(found->extension.get());
    if (!servicing) {
        completion(fp::ServiceMap {});
        return;
    }
    servicing->supportedServiceSources(identifier,
        [completion = std::move(completion)](foundation::Result<std::vector<std::shared_ptr<fp::ServiceSource>>> sources) {
            if (!sources.ok()) {
                completion(sources.error());
                return;
            }
            fp::ServiceMap map;
            for (const auto& source : sources.value()) {
                if (source)
                    map[source->serviceName()] = std::make_shared<LocalService>(
                        source, fp::ServicePeer { QStringLiteral("com.harrowfield.tessra.macos"), ::getuid() });
            }
            completion(map);
        });
}

namespace {

// Gathers one page of results per domain, then answers once for all.
class SearchGathering final : public fp::SearchObserver {
public:
    SearchGathering(QString domain, std::function<void(std::vector<ProviderDaemon::SearchHit>)> done)
        : domain_(std::move(domain))
        , done_(std::move(done))
    {
    }
    void didEnumerateSearchResults(std::vector<std::shared_ptr<const fp::SearchResult>> results) override
    {
        std::lock_guard lock(mutex_);
        for (const auto& result : results) {
            if (result)
                hits_.push_back({ domain_, result->itemIdentifier(), result->filename() });
        }
    }
    void finishEnumeratingUpToPage(std::optional<fp::Page>) override { end(); }
    void finishEnumeratingWithError(const foundation::Error&) override { end(); }

private:
    void end()
    {
        if (ended_.exchange(true))
            return;
        std::vector<ProviderDaemon::SearchHit> hits;
        std::function<void(std::vector<ProviderDaemon::SearchHit>)> done;
        {
            std::lock_guard lock(mutex_);
            hits.swap(hits_);
            // Let go of what the handler holds (the enumerator, which holds us).
            done.swap(done_);
        }
        done(std::move(hits));
    }
    QString domain_;
    std::function<void(std::vector<ProviderDaemon::SearchHit>)> done_;
    std::mutex mutex_;
    std::vector<ProviderDaemon::SearchHit> hits_;
    std::atomic<bool> ended_ { false };
};

} // namespace

void ProviderDaemon::search(const QString& query, fp::Handler<std::vector<SearchHit>> completion)
{
    std::vector<std::shared_ptr<Runtime>> searching;
    for (const fp::Domain& domain : domains()) {
        const auto found = runtime(domain.identifier());
        if (found && !found->engine->isDisconnected() && dynamic_cast<fp::Searching*>(found->extension.get()))
            searching.push_back(found);
    }
    if (searching.empty()) {
        completion(std::vector<SearchHit> {});
        return;
    }
    struct Gathered {
        std::mutex mutex;
        std::vector<SearchHit> hits;
        std::size_t left = 0;
        fp::Handler<std::vector<SearchHit>> completion;
    };
    auto gathered = std::make_shared<Gathered>();
    gathered->left = searching.size();
    gathered->completion = std::move(completion);
    for (const auto& runtime : searching) {
        auto enumerator = dynamic_cast<fp::Searching*>(runtime->extension.get())->searchEnumerator(fp::SearchRequest { query });
        auto observer = std::make_shared<SearchGathering>(runtime->domain.identifier(),
            [gathered, enumerator](std::vector<SearchHit> hits) {
                bool last = false;
                {
                    std::lock_guard lock(gathered->mutex);
                    for (auto& hit : hits)
                        gathered->hits.push_back(std::move(hit));
                    last = --gathered->left == 0;
                }
                if (enumerator)
                    enumerator->invalidate();
                if (last)
                    gathered->completion(gathered->hits);
            });
        if (!enumerator) {
            observer->finishEnumeratingUpToPage(std::nullopt);
            continue;
        }
        enumerator->enumerateSearchResults(observer, fp::Page::initialSortedByName());
    }
}

std::optional<int> ProviderDaemon::serviceErrno(const foundation::Error& error)
{
    auto refusal = common::TessraError::from(error);
    if (!refusal)
        refusal = common::TessraError::fromServiceError(error);
    if (!refusal)
        return std::nullopt;
    switch (refusal->httpStatus().value_or(common::HTTPStatusCode::internalServerError)) {
    case common::HTTPStatusCode::unauthorized:
    case common::HTTPStatusCode::forbidden:
        return EACCES;
    case common::HTTPStatusCode::notFound:
    case common::HTTPStatusCode::gone:
        return ENOENT;
    case common::HTTPStatusCode::payloadTooLarge:
        return EFBIG;
    default:
        break;
    }
    if (refusal->serviceCode == QStringLiteral("quota_exceeded"))
        return ENOSPC;
    return EIO;
}

bool ProviderDaemon::showsThumbnails(pid_t process)
{
    // The programs that show a folder's files with their pictures.
    static const std::set<QString> fileManagers { QStringLiteral("nautilus"), QStringLiteral("nemo"),
        QStringLiteral("caja"), QStringLiteral("dolphin"), QStringLiteral("konqueror"), QStringLiteral("thunar"),
        QStringLiteral("pcmanfm"), QStringLiteral("pcmanfm-qt"), QStringLiteral("spacefm"), QStringLiteral("krusader"),
        QStringLiteral("peony"), QStringLiteral("io.elementary.f") };
    QFile name(QStringLiteral("/proc/%1/comm").arg(process));
    if (process <= 0 || !name.open(QIODevice::ReadOnly))
        return false;
    return fileManagers.count(QString::fromUtf8(name.readAll()).trimmed().toLower()) != 0;
}

bool ProviderDaemon::hasServiceThumbnail(const QString& filename)
{
    // The service makes pictures of images, videos and PDF documents.
    static const QMimeDatabase types;
    const QMimeType type = types.mimeTypeForFile(filename, QMimeDatabase::MatchExtension);
    return type.name().startsWith(QStringLiteral("image/")) || type.name().startsWith(QStringLiteral("video/"))
        || type.inherits(QStringLiteral("application/pdf"));
}

void ProviderDaemon::cacheThumbnails(const QString& domainIdentifier, const fp::ItemIdentifier& folder, fp::Handler<void> completion)
{
    const auto found = runtime(domainIdentifier);
    if (!found) {
        completion(error(ErrorCode::UnknownDomain, QStringLiteral("No domain “%1”").arg(domainIdentifier)));
        return;
    }
    auto* thumbnailing = dynamic_cast<fp::Thumbnailing*>(found->extension.get());
    if (!thumbnailing || found->engine->isDisconnected()) {
        completion({});
        return;
    }
    const ThumbnailCache cache(options_.thumbnailRoot);
    auto wanted = std::make_shared<std::map<QString, std::pair<QString, std::int64_t>>>(); // identifier → path, mtime
    std::vector<fp::ItemIdentifier> identifiers;
    for (const fp::ReplicaItem& child : found->engine->children(folder)) {
        if (child.kind != fp::ReplicaKind::File || !hasServiceThumbnail(child.filename))
            continue;
        const auto path = pathOf(domainIdentifier, child.identifier);
        const std::int64_t mtime = child.modified / 1000;
        if (!path.ok() || cache.has(path.value(), mtime))
            continue;
        (*wanted)[child.identifier.text()] = { path.value(), mtime };
        identifiers.push_back(child.identifier);
    }
    if (identifiers.empty()) {
        completion({});
        return;
    }
    thumbnailing->fetchThumbnails(std::move(identifiers), fp::ThumbnailSize { 128, 128 },
        [cache, wanted](const fp::ItemIdentifier& identifier, std::optional<QByteArray> data, std::optional<foundation::Error>) {
            const auto target = wanted->find(identifier.text());
            if (data && target != wanted->end())
                cache.store(target->second.first, target->second.second, *data);
        },
        std::move(completion));
}

void ProviderDaemon::performAction(const QString& action, const QStringList& paths, fp::Handler<void> completion)
{
    // The items are found one after the other, their folders listed where they are not yet.
    findItemsAtPaths(paths, {}, [this, action, completion](foundation::Result<std::vector<fp::UserVisibleItem>> items) {
        if (!items.ok()) {
            completion(items.error());
            return;
        }
        performActionOn(action, items.value(), completion);
    });
}

void ProviderDaemon::findItemsAtPaths(const QStringList& paths, std::vector<fp::UserVisibleItem> found,
    fp::Handler<std::vector<fp::UserVisibleItem>> completion)
{
    if (found.size() == static_cast<std::size_t>(paths.size())) {
        completion(std::move(found));
        return;
    }
    const QString path = paths.at(static_cast<qsizetype>(found.size()));
    findItemAtPath(path,
        [this, paths, path, found = std::move(found), completion = std::move(completion)](
            foundation::Result<fp::UserVisibleItem> item) mutable {
            if (!item.ok()) {
                completion(fp::errors::nonExistentItem(fp::ItemIdentifier(path)));
                return;
            }
            found.push_back(item.value());
            findItemsAtPaths(paths, std::move(found), std::move(completion));
        });
}

void ProviderDaemon::performActionOn(const QString& action, const std::vector<fp::UserVisibleItem>& items, fp::Handler<void> completion)
{
    QString domainIdentifier;
    std::vector<fp::ItemIdentifier> identifiers;
    for (const fp::UserVisibleItem& item : items) {
        if (!domainIdentifier.isEmpty() && item.domainIdentifier != domainIdentifier) {
            completion(error(ErrorCode::InvalidDomain, QStringLiteral("The items belong to more than one domain")));
            return;
        }
        domainIdentifier = item.domainIdentifier;
        identifiers.push_back(item.identifier);
    }
    const auto found = runtime(domainIdentifier);
    auto* actions = found ? dynamic_cast<fp::CustomActions*>(found->extension.get()) : nullptr;
    if (!actions) {
        completion(found ? fp::errors::cocoaError(fp::errors::CocoaCode::FeatureUnsupported)
                         : error(ErrorCode::UnknownDomain, QStringLiteral("No item is in a domain")));
        return;
    }
    actions->performAction(action, std::move(identifiers), std::move(completion));
}

void ProviderDaemon::shutdown()
{
    std::map<QString, std::shared_ptr<Runtime>> runtimes;
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return;
        stopped_ = true;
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
