// Reading the replica: items, the anchor and the unsent changes.
#include "tessra/fileprovider_replica/ReplicaStore.h"

#include "StoreChildTimes.h"
#include "StoreStatement.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>

namespace tessra::fileprovider {

using namespace storesupport;

namespace {

// Folders whose newest time below is kept (newestChildModified).
constexpr std::size_t newestFoldersKept = 4096;

// Most items of a folder carry the same few attributes: the last few texts
// read are kept (per thread) with their maps, so a listing reads the JSON of
// each set once, and a request that reads its file's row between its
// folder's (whose set differs) reads neither again.
using Attributes = QMap<QString, QByteArray>;
constexpr std::size_t attributeSetsKept = 4;
// The undecoded text is the key and the map is what it decodes to. A slot not yet used has an
// empty text, which readItem never looks up, so it cannot be taken for a match.
struct ReadAttributes {
    QByteArray text;
    Attributes attributes;
};
thread_local std::array<ReadAttributes, attributeSetsKept> lastRead;
thread_local std::size_t nextReadSlot = 0;

// The map is returned by value, so a caller's attributes stay as they are when the slot is given
// to another text later.
Attributes attributesFrom(std::string_view text)
{
    for (const ReadAttributes& kept : lastRead) {
        if (std::string_view(kept.text.constData(), std::size_t(kept.text.size())) == text)
            return kept.attributes;
    }
    ReadAttributes read { QByteArray(text.data(), qsizetype(text.size())), {} };
    // The reverse of attributesText: an object of base64 strings. Text that does not parse gives
    // an empty object, so the item reads as having no attributes and no failure is reported.
    const QJsonObject object = QJsonDocument::fromJson(read.text).object();
    for (auto it = object.begin(); it != object.end(); ++it)
        read.attributes.insert(it.key(), QByteArray::fromBase64(it.value().toString().toLatin1()));
    // Slots are replaced in turn, and a match above does not move the turn: with four slots, the
    // fifth new text overwrites the first, however often that one was used.
    ReadAttributes& slot = lastRead[nextReadSlot++ % attributeSetsKept];
    slot = std::move(read);
    return slot.attributes;
}

// Columns are read by position, in the order of itemColumns: parameter n of bindItem is column n -
// 1 here, so the attributes bound as 18 are read as 17. A column put anywhere but at the end
// shifts every number after it, here and in the binding.
template <class Row> ReplicaItem readItem(const Row& row)
{
    ReplicaItem item;
    item.identifier = ItemIdentifier(row.text(0));
    item.parent = ItemIdentifier(row.text(1));
    item.filename = row.text(2);
    // Mostly the name the service gives: its text is shared, not made again.
    item.localName = row.bytes(3) == row.bytes(2) ? item.filename : row.text(3);
    // 1 is a folder and 2 a symlink; every other number reads as a file.
    const std::int64_t kind = row.integer(4);
    item.kind = kind == 1 ? ReplicaKind::Folder : kind == 2 ? ReplicaKind::Symlink : ReplicaKind::File;
    item.size = row.integer(5);
    item.version = { row.blob(6), row.blob(7) };
    item.capabilities = ItemCapabilities::fromInt(static_cast<ItemCapabilities::Int>(row.integer(8)));
    item.modified = row.integer(9);
    item.symlinkTarget = row.text(10);
    item.contentFile = row.text(11);
    item.materialised = row.integer(12) != 0;
    item.dirty = row.integer(13) != 0;
    item.localOnly = row.integer(14) != 0;
    item.listed = row.integer(15) != 0;
    item.deleting = row.integer(16) != 0;
    // NULL means that no mode was set here, which differs from a stored mode of 0; the local time
    // below is told apart in the same way.
    if (!row.isNull(18))
        item.localMode = int(row.integer(18));
    if (!row.isNull(19))
        item.localModified = row.integer(19);
    item.localModifiedVersion = row.blob(20);
    // "{}" is what attributesText writes for an empty map. Returning here keeps such rows from
    // taking one of the few slots.
    const std::string_view text = row.bytes(17);
    if (text.empty() || text == "{}")
        return item;
    item.attributes = attributesFrom(text);
    return item;
}

// The statements below are built from this one when the program starts, in the order they stand,
// so it has to stay first.
const std::string selectItems = std::string("SELECT ") + itemColumns + " FROM items";
const std::string selectItem = selectItems + " WHERE identifier = ?1";
// The index items_by_name holds (parent, local_name), so the rows come out in this order without a
// sort.
const std::string selectChildren = selectItems + " WHERE parent = ?1 ORDER BY local_name";
const std::string selectCleanCopies = selectItems + " WHERE materialised = 1 AND dirty = 0 AND kind = 0";
// Symlinks count here as well as files, while the clean copies above are of kind 0 alone.
const std::string selectDirtyFiles = selectItems + " WHERE dirty <> 0 AND kind <> 1";
// The comparison in brackets gives 0 or 1, so any non-zero flag matches a bound 1.
const std::string selectChildNamed = selectItems + " WHERE parent = ?1 AND local_name = ?2 AND (deleting <> 0) = ?3 LIMIT 1";

} // namespace

// A failed read gives nullopt too: the caller cannot tell it from an identifier the store does not
// hold.
std::optional<ReplicaItem> ReplicaStore::item(const ItemIdentifier& identifier) const
{
    Statement read(*this, selectItem.c_str());
    read.bind(1, identifier.text());
    if (read.step() != SQLITE_ROW)
        return std::nullopt;
    ReplicaItem found = readItem(read);
    return found;
}

// Rows marked as deleting are included. A step that fails ends the loop like the last row does, so
// the list then holds what was read up to there; the other lists in this file behave the same.
std::vector<ReplicaItem> ReplicaStore::children(const ItemIdentifier& parent) const
{
    Statement read(*this, selectChildren.c_str());
    read.bind(1, parent.text());
    std::vector<ReplicaItem> items;
    while (read.step() == SQLITE_ROW)
        items.push_back(readItem(read));
    return items;
}

std::vector<ItemIdentifier> ReplicaStore::childIdentifiers(const ItemIdentifier& parent) const
{
    Statement read(*this, "SELECT identifier FROM items WHERE parent = ?1");
    read.bind(1, parent.text());
    std::vector<ItemIdentifier> identifiers;
    while (read.step() == SQLITE_ROW)
        identifiers.emplace_back(read.text(0));
    return identifiers;
}

std::vector<ReplicaItem> ReplicaStore::cleanCopies() const
{
    Statement read(*this, selectCleanCopies.c_str());
    std::vector<ReplicaItem> items;
    while (read.step() == SQLITE_ROW)
        items.push_back(readItem(read));
    return items;
}

// Two layers answer this: newest_ keeps the finished answer for a folder, childTimes_ the figures
// of the single folders it is made from. A finished answer serves while no item was written since,
// or until its time runs out, so it can lag behind a write for that long.
std::int64_t ReplicaStore::newestChildModified(const ItemIdentifier& parent) const
{
    const foundation::Clock& clock = foundation::defaultClock();
    const auto now = clock.monotonicNow();
    if (const auto kept = newest_.find(parent.text());
        kept != newest_.end() && (kept->second.writes == itemWrites_ || now < kept->second.until))
        return kept->second.modified;
    // Down through the folders without a time of their own (the projects,
    // folders the service gave none): their newest child stands for them.
    // Each folder's children are read once, then kept as rows are added.
    const auto readFolder = [this](const QString& folder) -> std::optional<StoreChildTimes::Folder> {
        Statement read(*this, "SELECT identifier, kind, modified FROM items WHERE parent = ?1 AND deleting = 0");
        read.bind(1, folder);
        StoreChildTimes::Folder times;
        int status = SQLITE_ROW;
        while ((status = read.step()) == SQLITE_ROW) {
            const std::int64_t modified = read.integer(2);
            times.newest = std::max(times.newest, modified);
            // Only a folder (kind 1) without a time is followed further down. Children with times
            // 500 and 700 and a folder with 0 give a newest of 700 and that folder in the list; a
            // file with 0 adds nothing.
            if (modified == 0 && read.integer(1) == 1)
                times.untimedFolders.push_back(read.text(0));
        }
        // Figures from a read that broke off are not handed on, as they could lack the newest
        // child.
        if (status != SQLITE_DONE)
            return std::nullopt;
        return times;
    };
    const std::int64_t modified = childTimes_->newestBelow(parent.text(), readFolder).value_or(0);
    // The whole map is dropped when full, which costs only new calculations, as each answer can be
    // made again from the rows.
    if (newest_.size() >= newestFoldersKept)
        newest_.clear();
    // A read of many rows is kept longer: it holds up every other use of the store.
    const auto took = clock.monotonicNow() - now;
    // A calculation of 300 ms is kept for at least 6 s, counted from its start, so repeated
    // requests spend about a twentieth of the time on it at most.
    const foundation::Clock::Duration keptFor = std::max<foundation::Clock::Duration>(newestKeptFor, took * 20);
    newest_.insert_or_assign(parent.text(), Newest { modified, itemWrites_, now + keptFor });
    return modified;
}

// Rows marked as deleting count as children here, so a folder whose last child is still being
// deleted is not yet empty.
bool ReplicaStore::hasChildren(const ItemIdentifier& parent) const
{
    Statement read(*this, "SELECT 1 FROM items WHERE parent = ?1 LIMIT 1");
    return read.bind(1, parent.text()).step() == SQLITE_ROW;
}

// The index on names is not unique, so a visible row and one marked as deleting can share a name
// in one folder; `hidden` chooses between them.
std::optional<ReplicaItem> ReplicaStore::childNamed(const ItemIdentifier& parent, const QString& localName, bool hidden) const
{
    Statement read(*this, selectChildNamed.c_str());
    read.bind(1, parent.text()).bind(2, localName).bind(3, std::int64_t(hidden));
    if (read.step() != SQLITE_ROW)
        return std::nullopt;
    return readItem(read);
}

std::optional<ReplicaItem> ReplicaStore::visibleChildNamed(const ItemIdentifier& parent, const QString& localName) const
{
    return childNamed(parent, localName, false);
}

std::optional<ReplicaItem> ReplicaStore::hiddenChildNamed(const ItemIdentifier& parent, const QString& localName) const
{
    return childNamed(parent, localName, true);
}

// An item may keep its own name, hence `except`. A row marked as deleting does not hold its name
// here, whereas freeNames and addIfNewAndFree count every row.
bool ReplicaStore::isNameTaken(const ItemIdentifier& parent, const QString& localName, const ItemIdentifier& except) const
{
    Statement read(*this, "SELECT 1 FROM items WHERE parent = ?1 AND local_name = ?2 AND identifier <> ?3 AND deleting = 0 LIMIT 1");
    return read.bind(1, parent.text()).bind(2, localName).bind(3, except.text()).step() == SQLITE_ROW;
}

std::vector<ReplicaItem> ReplicaStore::dirtyFiles() const
{
    Statement read(*this, selectDirtyFiles.c_str());
    std::vector<ReplicaItem> items;
    while (read.step() == SQLITE_ROW)
        items.push_back(readItem(read));
    return items;
}

std::vector<ReplicaItem> ReplicaStore::allItems() const
{
    Statement read(*this, selectItems.c_str());
    std::vector<ReplicaItem> items;
    while (read.step() == SQLITE_ROW)
        items.push_back(readItem(read));
    return items;
}

std::optional<SyncAnchor> ReplicaStore::anchor() const
{
    Statement read(*this, "SELECT data FROM anchor WHERE one = 1");
    if (read.step() != SQLITE_ROW)
        return std::nullopt;
    return SyncAnchor { read.blob(0) };
}

// The table's CHECK allows only the key 1, so a new anchor replaces the old one and there is never
// a second row.
bool ReplicaStore::setAnchor(const SyncAnchor& anchor)
{
    const OwnWrite own(*this);
    Statement write(*this, "INSERT OR REPLACE INTO anchor (one, data) VALUES (1, ?1)");
    return write.bind(1, anchor.data).run();
}

// The id in `change` is ignored and the new one returned. Ids start at 1, so 0 can stand for
// failure.
std::int64_t ReplicaStore::addChange(const PendingChange& change)
{
    const OwnWrite own(*this);
    Statement add(*this, "INSERT INTO changes (identifier, kind, fields) VALUES (?1, ?2, ?3)");
    add.bind(1, change.identifier.text())
        .bind(2, static_cast<std::int64_t>(change.kind))
        .bind(3, static_cast<std::int64_t>(change.fields.toInt()));
    if (!add.run())
        return 0;
    // The id column is the table's rowid. The connection remembers only its latest insert, so this
    // has to be read before another one runs.
    return sqlite3_last_insert_rowid(database_);
}

// The id stays, and with it the change's place in the order. An id that is not there changes no
// row and still gives true.
bool ReplicaStore::updateChange(const PendingChange& change)
{
    const OwnWrite own(*this);
    Statement update(*this, "UPDATE changes SET identifier = ?2, kind = ?3, fields = ?4 WHERE id = ?1");
    return update.bind(1, change.id)
        .bind(2, change.identifier.text())
        .bind(3, static_cast<std::int64_t>(change.kind))
        .bind(4, static_cast<std::int64_t>(change.fields.toInt()))
        .run();
}

bool ReplicaStore::removeChange(std::int64_t id)
{
    const OwnWrite own(*this);
    Statement remove(*this, "DELETE FROM changes WHERE id = ?1");
    return remove.bind(1, id).run();
}

namespace {

// All the selects that use this must list id, identifier, kind and fields in that order. A kind
// other than 0 or 2 reads as a modification.
template <class Row> PendingChange readChange(const Row& read)
{
    PendingChange change;
    change.id = read.integer(0);
    change.identifier = ItemIdentifier(read.text(1));
    const std::int64_t kind = read.integer(2);
    change.kind = kind == 0 ? ChangeKind::Create : kind == 2 ? ChangeKind::Delete : ChangeKind::Modify;
    change.fields = ItemFields::fromInt(static_cast<ItemFields::Int>(read.integer(3)));
    return change;
}

} // namespace

// Reads in pages: `after` is the last id already seen and is itself left out. With ids 4, 6, 7 and
// 9, a limit of 2 after 5 gives 6 and 7, and the next call after 7 gives 9.
std::vector<PendingChange> ReplicaStore::changes(int limit, std::int64_t after) const
{
    Statement read(*this, "SELECT id, identifier, kind, fields FROM changes WHERE id > ?2 ORDER BY id LIMIT ?1");
    // SQLite takes a negative LIMIT as none, so a limit of 0 or less returns all the changes after
    // the given id.
    read.bind(1, std::int64_t(limit > 0 ? limit : -1)).bind(2, after);
    std::vector<PendingChange> changes;
    while (read.step() == SQLITE_ROW)
        changes.push_back(readChange(read));
    return changes;
}

// Oldest first, as ids grow with each change added; renameIdentifier moves these rows along, so an
// item's changes are found under its new identifier.
std::vector<PendingChange> ReplicaStore::changesFor(const ItemIdentifier& identifier) const
{
    Statement read(*this, "SELECT id, identifier, kind, fields FROM changes WHERE identifier = ?1 ORDER BY id");
    read.bind(1, identifier.text());
    std::vector<PendingChange> changes;
    while (read.step() == SQLITE_ROW)
        changes.push_back(readChange(read));
    return changes;
}

std::optional<PendingChange> ReplicaStore::change(std::int64_t id) const
{
    Statement read(*this, "SELECT id, identifier, kind, fields FROM changes WHERE id = ?1");
    if (read.bind(1, id).step() != SQLITE_ROW)
        return std::nullopt;
    return readChange(read);
}

} // namespace tessra::fileprovider
