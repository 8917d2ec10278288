#pragma once

#include "tessra/file_provider/LocalChanges.h"
#include "tessra/file_provider/Stamps.h"
#include "tessra/file_provider/TessraItem.h"
#include "tessra/file_provider/TessraItemIdentifier.h"

#include <tessra/common/ItemRecords.h>
#include <tessra/common/ListingParameters.h>
#include <tessra/common/VolumeRole.h>
#include <tessra/common/WebConnection.h>
#include <tessra/common/ZVWUser.h>
#include <tessra/fileprovider/Extension.h>
#include <tessra/fileprovider/Manager.h>
#include <tessra/foundation/Task.h>
#include <tessra/logging/Logger.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tessra::file_provider {

// What every enumerator of the domain shares with the extension.
struct EnumeratorContext {
    common::WebConnection connection;
    std::shared_ptr<fileprovider::Manager> manager;
    common::ZVWUser user;
    std::shared_ptr<LocalChanges> localChanges;
    // The listed folder's project role as the system handed it back (none:
    // the folder was stored without one, or this is no folder's listing).
    std::optional<common::VolumeRole> containerRole = std::nullopt;
};

// The page size a listing uses when the observer suggests none, or one
// that would not advance (0 or less).
inline constexpr std::int64_t defaultPageSize = 200;

// The offset a page names: 0 for both initial pages, else its first bytes
// (at most 8) read little-endian.
std::int64_t pageOffset(const fileprovider::Page& page);
// The page of a child listing that starts at `offset`: always 8 bytes.
fileprovider::Page pageAt(std::int64_t offset);
// The page after the one at `offset`, none at the end: the listing ends when
// the offset or the page size reaches the total (so 350 children at 200 a
// page are read at 0, 200 and 400), and a negative total ends it at once.
std::optional<fileprovider::Page> nextPage(std::int64_t offset, std::int64_t pageSize, std::int64_t totalCount);

// What one answer of the activity log comes to.
struct ChangeAnalysis {
    std::vector<fileprovider::ItemIdentifier> deletions; // in event order, repeats kept
    std::vector<TessraItemPtr> updates;
    SyncAnchorDate anchor; // the newest event's date
};

// How many pages of a child listing are asked for ahead of the system: a
// page's offset follows from the one before and its total, so the next ones
// travel while the system takes in the last.
inline constexpr int readAheadPages = 4;

// Lists one container (the root "0", My Folder "01" or any folder) and
// reports the account's changes since an anchor. Its fields never change
// (but for the role a first page found, which later pages reuse, and the
// pages asked for ahead), so one enumerator runs any number of listings at
// once; each runs as its own task holding the enumerator and the observer,
// and invalidation stops none (it drops the pages asked for ahead).
class ItemEnumerator : public fileprovider::Enumerator, public std::enable_shared_from_this<ItemEnumerator> {
public:
    static inline const QString source = QStringLiteral("Enumerator/ItemEnumerator");

    ItemEnumerator(const fileprovider::ItemIdentifier& container, EnumeratorContext context);

    const TessraItemIdentifier& enumeratedItemIdentifier() const { return m_enumeratedItemIdentifier; }

    void invalidate() override;
    void enumerateItems(std::shared_ptr<fileprovider::EnumerationObserver> observer, const fileprovider::Page& page) override;
    void enumerateChanges(std::shared_ptr<fileprovider::ChangeObserver> observer, const fileprovider::SyncAnchor& anchor) override;
    void currentSyncAnchor(std::function<void(std::optional<fileprovider::SyncAnchor>)> completion) override;

    // The updated items, the deleted identifiers and the next anchor of a
    // non-empty answer of the activity log. Throws TaskError.
    foundation::Task<ChangeAnalysis> analyzeChanges(std::vector<common::ZVWEvent> events) const;

private:
    foundation::Task<void> enumerateRootItems(std::shared_ptr<fileprovider::EnumerationObserver> observer) const;
    foundation::Task<void> enumerateChildItems(
        std::shared_ptr<fileprovider::EnumerationObserver> observer, fileprovider::Page page) const;
    foundation::Task<common::VolumeRole> inheritedRole() const;
    // The role a later page of a listing inherits: the one its first page found.
    foundation::Task<common::VolumeRole> pageRole(bool laterPage) const;
    struct PageAhead;
    using PageKey = std::pair<std::int64_t, std::int64_t>; // offset, page size
    // A page's answer with its items, made under `role` (none: not made yet).
    struct ChildPage {
        common::WebService::LSPage answer;
        std::optional<common::VolumeRole> role;
        std::vector<TessraItemPtr> items;
    };
    // The page at `offset`: the one asked for ahead if there is one, else a request now. Throws TaskError.
    foundation::Task<ChildPage> childPage(std::int64_t offset, std::int64_t pageSize) const;
    // Asks for the pages after `offset` that are not on their way yet; with
    // a role, their items are made under it as each arrives. The requests
    // go out from another thread of the pool when `sendFromThePool`.
    void readAhead(std::int64_t offset, std::int64_t pageSize, std::int64_t totalCount,
        std::optional<common::VolumeRole> role, bool sendFromThePool = false) const;
    // Asks for the page now unless it is on its way; childPage takes it.
    // With a role (also given to a page on its way without one), the page's
    // items are made where its answer arrives.
    void askForPage(std::int64_t offset, std::int64_t pageSize, std::optional<common::VolumeRole> role) const;
    // Notes the page as on its way (none: it already is); sendPage asks for it.
    std::shared_ptr<PageAhead> notePage(
        std::int64_t offset, std::int64_t pageSize, std::optional<common::VolumeRole> role) const;
    void sendPage(const std::shared_ptr<PageAhead>& page, std::int64_t offset, std::int64_t pageSize) const;
    // The role for a page asked for before it was known: its items are made
    // where its answer arrives, if that is still to come.
    void giveRole(std::int64_t offset, std::int64_t pageSize, common::VolumeRole role) const;
    void dropPagesAhead() const;
    foundation::Task<std::optional<SyncAnchorDate>> latestAnchor() const;
    foundation::Task<void> reportChanges(
        std::shared_ptr<fileprovider::ChangeObserver> observer, fileprovider::SyncAnchor anchor) const;
    // The replica item a trash event's path names, if it lies in the domain.
    foundation::Task<std::optional<fileprovider::ItemIdentifier>> trashedItem(QString path) const;

    logging::Logger m_logger;
    TessraItemIdentifier m_enumeratedItemIdentifier;
    EnumeratorContext m_context;
    mutable std::mutex m_roleMutex;
    mutable std::optional<common::VolumeRole> m_firstPageRole;
    mutable std::mutex m_aheadMutex;
    mutable std::map<PageKey, std::shared_ptr<PageAhead>> m_pagesAhead;
};

// The working set lists as the root does and reports the same changes.
class WorkingSetEnumerator final : public ItemEnumerator {
public:
    explicit WorkingSetEnumerator(EnumeratorContext context);
};

} // namespace tessra::file_provider
