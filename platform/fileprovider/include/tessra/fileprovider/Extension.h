#pragma once

#include "tessra/fileprovider/Domain.h"
#include "tessra/fileprovider/Errors.h"
#include "tessra/fileprovider/Item.h"

#include <tessra/foundation/Progress.h>

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// What an extension implements for the system. Every entry point that
// returns a progress answers through its handler exactly once, from any
// thread; cancelling the progress asks the extension to stop (it then answers
// with the user-cancelled error). Observers are shared so that a listing that
// outlives the call keeps its observer.
namespace tessra::fileprovider {

using ProgressPtr = std::shared_ptr<foundation::Progress>;
using ItemPtr = std::shared_ptr<const Item>;
template <class T> using Handler = std::function<void(foundation::Result<T>)>;

// Who asks, and for an enumerator the user info its container was last
// reported with (kept by the system), so that what the extension said of a
// folder comes back with its listing instead of being asked for again.
struct Request {
    foundation::Dictionary containerUserInfo;
};

// The answer of creation and modification: the item (or none), the fields the
// extension did not apply yet, and whether the system should fetch contents.
struct ItemAnswer {
    ItemPtr item;
    ItemFields pendingFields;
    bool shouldFetchContent = false;
};

// Downloaded contents: a file the system takes over, and the item it belongs to.
struct FetchedContents {
    QString path;
    ItemPtr item;
};

class EnumerationObserver {
public:
    virtual ~EnumerationObserver() = default;
    virtual void didEnumerateItems(std::vector<ItemPtr> items) = 0;
    // No page: the listing is complete.
    virtual void finishEnumeratingUpToPage(std::optional<Page> nextPage) = 0;
    virtual void finishEnumeratingWithError(const foundation::Error& error) = 0;
    // Optional: std::nullopt when the observer suggests no size.
    virtual std::optional<std::int64_t> suggestedPageSize() const { return std::nullopt; }
};

class ChangeObserver {
public:
    virtual ~ChangeObserver() = default;
    virtual void didUpdateItems(std::vector<ItemPtr> items) = 0;
    virtual void didDeleteItems(std::vector<ItemIdentifier> identifiers) = 0;
    virtual void finishEnumeratingChanges(const SyncAnchor& anchor, bool moreComing) = 0;
    virtual void finishEnumeratingWithError(const foundation::Error& error) = 0;
    virtual std::optional<std::int64_t> suggestedBatchSize() const { return std::nullopt; }
};

class Enumerator {
public:
    virtual ~Enumerator() = default;
    virtual void invalidate() = 0;
    virtual void enumerateItems(std::shared_ptr<EnumerationObserver> observer, const Page& page) = 0;
    virtual void enumerateChanges(std::shared_ptr<ChangeObserver> observer, const SyncAnchor& anchor) = 0;
    // Answers once; std::nullopt when there is no anchor to give.
    virtual void currentSyncAnchor(std::function<void(std::optional<SyncAnchor>)> completion) = 0;
};

class SearchObserver {
public:
    virtual ~SearchObserver() = default;
    virtual void didEnumerateSearchResults(std::vector<std::shared_ptr<const SearchResult>> results) = 0;
    virtual void finishEnumeratingUpToPage(std::optional<Page> nextPage) = 0;
    virtual void finishEnumeratingWithError(const foundation::Error& error) = 0;
};

class SearchEnumerator {
public:
    virtual ~SearchEnumerator() = default;
    virtual void invalidate() = 0;
    virtual void enumerateSearchResults(std::shared_ptr<SearchObserver> observer, const Page& page) = 0;
};

struct SearchRequest {
    QString query;
};

// The program that connects to a service, as the system has checked it.
struct ServicePeer {
    QString bundleIdentifier;
    uid_t uid = 0;
};

// Where a client in another process reaches a service object on the
// session bus: the owning connection's name and the object's path.
struct ServiceAddress {
    QString busName;
    QString objectPath;
};

// The object a service connection exports; a client casts it to the protocol
// it expects.
class ServiceObject {
public:
    virtual ~ServiceObject() = default;
    // None: the object is reachable in this process only.
    virtual std::optional<ServiceAddress> busAddress() const { return std::nullopt; }
};

// One listener of a service: accepts or refuses each connecting peer.
class ServiceEndpoint {
public:
    virtual ~ServiceEndpoint() = default;
    virtual foundation::Result<std::shared_ptr<ServiceObject>> acceptConnection(const ServicePeer& peer) = 0;
};

// A service the extension offers for its items.
class ServiceSource {
public:
    virtual ~ServiceSource() = default;
    virtual QString serviceName() const = 0;
    virtual std::shared_ptr<ServiceEndpoint> makeListenerEndpoint() = 0;
};

// The required part of an extension. The system makes one per domain.
class ReplicatedExtension {
public:
    virtual ~ReplicatedExtension() = default;

    virtual void invalidate() = 0;
    virtual ProgressPtr item(const ItemIdentifier& identifier, const Request& request, Handler<ItemPtr> completion) = 0;
    virtual ProgressPtr fetchContents(const ItemIdentifier& identifier, const std::optional<ItemVersion>& version,
        const Request& request, Handler<FetchedContents> completion)
        = 0;
    // `contents` is the path of the new contents, when there are any.
    virtual ProgressPtr createItem(ItemPtr itemTemplate, ItemFields fields, std::optional<QString> contents,
        CreateItemOptions options, const Request& request, Handler<ItemAnswer> completion)
        = 0;
    virtual ProgressPtr modifyItem(ItemPtr item, const ItemVersion& baseVersion, ItemFields changedFields,
        std::optional<QString> contents, ModifyItemOptions options, const Request& request,
        Handler<ItemAnswer> completion)
        = 0;
    virtual ProgressPtr deleteItem(const ItemIdentifier& identifier, const ItemVersion& baseVersion,
        DeleteItemOptions options, const Request& request, Handler<void> completion)
        = 0;
    // Runs on the caller's thread.
    virtual foundation::Result<std::shared_ptr<Enumerator>> enumerator(const ItemIdentifier& container, const Request& request) = 0;
    // The system has imported the domain's existing files; answers once.
    virtual void importDidFinish(std::function<void()> completion) { completion(); }
};

// The optional parts; the system finds them with dynamic_cast.
struct ThumbnailSize {
    double width = 0;
    double height = 0;
};

class Thumbnailing {
public:
    virtual ~Thumbnailing() = default;
    using PerThumbnail = std::function<void(const ItemIdentifier&, std::optional<QByteArray> data, std::optional<foundation::Error> error)>;
    // `perThumbnail` once per identifier, `completion` once for the request.
    virtual ProgressPtr fetchThumbnails(std::vector<ItemIdentifier> identifiers, ThumbnailSize size,
        PerThumbnail perThumbnail, Handler<void> completion)
        = 0;
};

class CustomActions {
public:
    virtual ~CustomActions() = default;
    virtual ProgressPtr performAction(const QString& actionIdentifier, std::vector<ItemIdentifier> identifiers,
        Handler<void> completion)
        = 0;
};

class Servicing {
public:
    virtual ~Servicing() = default;
    virtual ProgressPtr supportedServiceSources(const ItemIdentifier& identifier,
        Handler<std::vector<std::shared_ptr<ServiceSource>>> completion)
        = 0;
};

// The service's space for the account, in bytes.
struct StorageSpace {
    std::int64_t limit = 0; // 0: the service sets none
    std::int64_t used = 0;
};

class StorageReporting {
public:
    virtual ~StorageReporting() = default;
    virtual ProgressPtr fetchStorageSpace(Handler<StorageSpace> completion) = 0;
};

class Searching {
public:
    virtual ~Searching() = default;
    virtual std::shared_ptr<SearchEnumerator> searchEnumerator(const SearchRequest& request) = 0;
};

} // namespace tessra::fileprovider
