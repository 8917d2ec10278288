/*
 * Serves the requests that need more than the replica: connecting to an extension's services,
 * searching across domains, caching thumbnails and running actions. The extension is cast to the
 * optional interface a request needs, and where it lacks one the request ends with an empty
 * answer, plain success or FeatureUnsupported. Search starts one enumerator per domain and joins
 * them at a shared counter. Actions first resolve their paths one after another, then go to the
 * extension in a single call.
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

// The daemon's services on items: the extension's services, search, thumbnails, actions.
namespace tessra::file_provider_daemon {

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
    // Asks the source for an endpoint on each call, so separate connections do not share one
    // through this class. A source that gives none is reported as FeatureUnsupported.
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

// Offers the extension's service sources as a map keyed by service name; nothing is connected
// until a caller uses connect on an entry.
void ProviderDaemon::services(const QString& domainIdentifier, const fp::ItemIdentifier& identifier, fp::Handler<fp::ServiceMap> completion)
{
    const auto found = runtime(domainIdentifier);
    if (!found) {
        completion(error(ErrorCode::UnknownDomain, QStringLiteral("No domain “%1”").arg(domainIdentifier)));
        return;
    }
    auto* servicing = dynamic_cast<fp::Servicing*>(found->extension.get());
    // Having no services is a normal state for an extension, hence an empty map and not an error.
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
                // Null sources are skipped. If two sources share a name, the later one replaces
                // the earlier in the map.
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
        // Guards hits_ against end(), which may take the list from another thread.
        std::lock_guard lock(mutex_);
        for (const auto& result : results) {
            if (result)
                hits_.push_back({ domain_, result->itemIdentifier(), result->filename() });
        }
    }
    // The next page is ignored, so a domain contributes only its first page of results.
    void finishEnumeratingUpToPage(std::optional<fp::Page>) override { end(); }
    // A failed enumeration still counts as finished and hands over the hits that arrived before
    // the error, so one failing domain does not spoil the search for the others.
    void finishEnumeratingWithError(const foundation::Error&) override { end(); }

private:
    void end()
    {
        // Only the first end signal passes. A second one would call an emptied done and could
        // count the same domain twice in search.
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
        // Called after the lock is released, so the callback is free to take its own locks or to
        // reach this observer again.
        done(std::move(hits));
    }
    QString domain_;
    std::function<void(std::vector<ProviderDaemon::SearchHit>)> done_;
    std::mutex mutex_;
    std::vector<ProviderDaemon::SearchHit> hits_;
    std::atomic<bool> ended_ { false };
};

} // namespace

// Queries the connected domains whose extension supports searching and answers once, after the
// last of them has ended. Hits stand in order of arrival, grouped by domain, with no sorting
// across domains.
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
        // Domains that have not ended yet; guarded by mutex, as is hits.
        std::size_t left = 0;
        fp::Handler<std::vector<SearchHit>> completion;
    };
    auto gathered = std::make_shared<Gathered>();
    // Set to the full number before any enumerator starts. An enumerator may end within the loop
    // below, and counting up as they start could then reach zero too early.
    gathered->left = searching.size();
    gathered->completion = std::move(completion);
    for (const auto& runtime : searching) {
        auto enumerator = dynamic_cast<fp::Searching*>(runtime->extension.get())->searchEnumerator(fp::SearchRequest { query });
        // The callback keeps the enumerator alive until the observer lets go of it in end().
        auto observer = std::make_shared<SearchGathering>(runtime->domain.identifier(),
            [gathered, enumerator](std::vector<SearchHit> hits) {
                bool last = false;
                {
                    std::lock_guard lock(gathered->mutex);
                    for (auto& hit : hits)
                        gathered->hits.push_back(std::move(hit));
                    // The decrement and test happen under the lock, so exactly one callback sees
                    // zero: with two domains, left goes from 2 to 1 to 0, and the second to end
                    // answers.
                    last = --gathered->left == 0;
                }
                if (enumerator)
                    enumerator->invalidate();
                if (last)
                    gathered->completion(gathered->hits);
            });
        if (!enumerator) {
            // A domain without an enumerator must still be counted down, or the search would never
            // complete.
            observer->finishEnumeratingUpToPage(std::nullopt);
            continue;
        }
        enumerator->enumerateSearchResults(observer, fp::Page::initialSortedByName());
    }
}

// Maps a service refusal to an errno value. An error that neither conversion recognises gives
// nullopt, leaving the choice to the caller.
std::optional<int> ProviderDaemon::serviceErrno(const foundation::Error& error)
{
    auto refusal = common::TessraError::from(error);
    if (!refusal)
        refusal = common::TessraError::fromServiceError(error);
    if (!refusal)
        return std::nullopt;
    // The HTTP status is judged before the service code: a 403 gives EACCES even if its code is
    // quota_exceeded. A refusal without a status is treated as a 500, which falls through to the
    // checks after the switch.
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

// Identifies the process by its command name in /proc. Linux cuts that name to 15 characters, so a
// longer program name must be entered here in its cut form, as io.elementary.f is.
bool ProviderDaemon::showsThumbnails(pid_t process)
{
    // The programs that show a folder's files with their pictures.
    static const std::set<QString> fileManagers { QStringLiteral("nautilus"), QStringLiteral("nemo"),
        QStringLiteral("caja"), QStringLiteral("dolphin"), QStringLiteral("konqueror"), QStringLiteral("thunar"),
        QStringLiteral("pcmanfm"), QStringLiteral("pcmanfm-qt"), QStringLiteral("spacefm"), QStringLiteral("krusader"),
        QStringLiteral("peony"), QStringLiteral("io.elementary.f") };
    QFile name(QStringLiteral("/proc/%1/comm").arg(process));
    // An unreadable entry, for example because the process has already ended, counts as not being
    // a file manager.
    if (process <= 0 || !name.open(QIODevice::ReadOnly))
        return false;
    // The kernel ends the name with a newline, which trimmed() removes before the lookup; the
    // set's entries must be lower case to match.
    return fileManagers.count(QString::fromUtf8(name.readAll()).trimmed().toLower()) != 0;
}

// Judges by the file extension alone, so the file's contents are not read. A type derived from PDF
// counts as PDF.
bool ProviderDaemon::hasServiceThumbnail(const QString& filename)
{
    // The service makes pictures of images, videos and PDF documents.
    static const QMimeDatabase types;
    const QMimeType type = types.mimeTypeForFile(filename, QMimeDatabase::MatchExtension);
    return type.name().startsWith(QStringLiteral("image/")) || type.name().startsWith(QStringLiteral("video/"))
        || type.inherits(QStringLiteral("application/pdf"));
}

// Fetches pictures for the files directly in the folder that the cache does not hold yet;
// subfolders are not entered.
void ProviderDaemon::cacheThumbnails(const QString& domainIdentifier, const fp::ItemIdentifier& folder, fp::Handler<void> completion)
{
    const auto found = runtime(domainIdentifier);
    if (!found) {
        completion(error(ErrorCode::UnknownDomain, QStringLiteral("No domain “%1”").arg(domainIdentifier)));
        return;
    }
    auto* thumbnailing = dynamic_cast<fp::Thumbnailing*>(found->extension.get());
    // Thumbnails are optional, so an extension without them or a disconnected domain ends in
    // success with nothing fetched.
    if (!thumbnailing || found->engine->isDisconnected()) {
        completion({});
        return;
    }
    const ThumbnailCache cache(options_.thumbnailRoot);
    // Shared with the per-picture handler below, which may run after this method has returned.
    auto wanted = std::make_shared<std::map<QString, std::pair<QString, std::int64_t>>>(); // identifier → path, mtime
    std::vector<fp::ItemIdentifier> identifiers;
    for (const fp::ReplicaItem& child : found->engine->children(folder)) {
        if (child.kind != fp::ReplicaKind::File || !hasServiceThumbnail(child.filename))
            continue;
        const auto path = pathOf(domainIdentifier, child.identifier);
        // Whole division drops the remainder: 1700000000123 becomes 1700000000. The lookup and the
        // later store must use this same value, or a stored picture would not be found again.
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
            // A picture without data, or for an identifier that was not requested, is passed over
            // without failing the whole request.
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

// Resolves paths in order, with the size of found as the index of the next path: after two
// results, paths.at(2) follows. An empty list completes at once.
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
                // The first path that fails ends the whole run, so an action is not carried out on
                // part of the selection. The error names that path.
                completion(fp::errors::nonExistentItem(fp::ItemIdentifier(path)));
                return;
            }
            found.push_back(item.value());
            findItemsAtPaths(paths, std::move(found), std::move(completion));
        });
}

// Passes all identifiers to the extension in one call, which is possible only when they belong to
// the same domain.
void ProviderDaemon::performActionOn(const QString& action, const std::vector<fp::UserVisibleItem>& items, fp::Handler<void> completion)
{
    QString domainIdentifier;
    std::vector<fp::ItemIdentifier> identifiers;
    for (const fp::UserVisibleItem& item : items) {
        // The first item sets the domain and later ones must agree. The check ends before the
        // extension is called, so a mixed selection changes nothing.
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

} // namespace tessra::file_provider_daemon
