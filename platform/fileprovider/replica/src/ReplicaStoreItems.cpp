// Writing the replica's items: one at a time, or a page of new ones at once.
#include "tessra/fileprovider_replica/ReplicaStore.h"

#include "StoreChildTimes.h"
#include "StoreStatement.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>

namespace tessra::fileprovider {

using namespace storesupport;

namespace {

std::int64_t flags(const ReplicaItem& item)
{
    return (item.materialised ? 1 : 0) | (item.dirty ? 2 : 0) | (item.localOnly ? 4 : 0) | (item.listed ? 8 : 0)
        | (item.deleting ? 16 : 0);
}

// Most items of a folder carry the same few attributes: the last text made
// is kept (per thread) with its map, so a listing writes the JSON of each
// set once, and its rows share the bytes.
using Attributes = QMap<QString, QByteArray>;
thread_local std::pair<Attributes, QByteArray> lastWritten;

QByteArray attributesText(const ReplicaItem& item)
{
    if (item.attributes.isEmpty())
        return QByteArrayLiteral("{}");
    if (item.attributes == lastWritten.first)
        return lastWritten.second;
    QJsonObject object;
    for (auto it = item.attributes.begin(); it != item.attributes.end(); ++it)
        object.insert(it.key(), QString::fromLatin1(it.value().toBase64()));
    lastWritten = { item.attributes, QJsonDocument(object).toJson(QJsonDocument::Compact) };
    return lastWritten.second;
}

// A page's items share their folder: its bytes are made once (per thread).
thread_local std::pair<QString, QByteArray> lastParent;

QByteArray parentText(const ItemIdentifier& parent)
{
    if (parent.text() != lastParent.first)
        lastParent = { parent.text(), parent.text().toUtf8() };
    return lastParent.second;
}

} // namespace

bool ReplicaStore::putItem(const ReplicaItem& item)
{
    std::optional<ReplicaItem> before;
    if (observer_)
        before = this->item(item.identifier);
    return putItem(item, before);
}

namespace {

constexpr int itemColumnCount = 21;
constexpr char itemValues[] = "?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21";
const std::string insertItem = std::string("INSERT INTO items (") + itemColumns + ") VALUES (" + itemValues + ")";
// The identifier's conflict is found by the insert itself; nothing is
// written then.
const std::string insertIfNew = insertItem + " ON CONFLICT(identifier) DO NOTHING";
// An upsert keeps the row where it is: an item stored again rewrites its
// one page (and the name index only when its place changed), where a
// replacement would delete and insert it in the table and every index.
const std::string upsertItem = insertItem
    + " ON CONFLICT(identifier) DO UPDATE SET parent = excluded.parent, filename = excluded.filename, "
      "local_name = excluded.local_name, kind = excluded.kind, size = excluded.size, "
      "content_version = excluded.content_version, metadata_version = excluded.metadata_version, "
      "capabilities = excluded.capabilities, modified = excluded.modified, symlink_target = excluded.symlink_target, "
      "content_file = excluded.content_file, materialised = excluded.materialised, dirty = excluded.dirty, "
      "local_only = excluded.local_only, listed = excluded.listed, deleting = excluded.deleting, "
      "attributes = excluded.attributes, local_mode = excluded.local_mode, local_modified = excluded.local_modified, "
      "local_modified_version = excluded.local_modified_version";

} // namespace

EncodedItem ReplicaStore::encode(const ReplicaItem& item)
{
    // Texts that repeat share their bytes: a listing's rows are freed by the
    // queue that stores the next ones, at several allocations per row.
    QByteArray filename = item.filename.toUtf8();
    QByteArray localName = item.localName == item.filename ? filename : item.localName.toUtf8();
    return EncodedItem { item.identifier.text().toUtf8(), parentText(item.parent), std::move(filename),
        std::move(localName), item.symlinkTarget.toUtf8(), item.contentFile.toUtf8(), attributesText(item) };
}

ReplicaStore::Statement& ReplicaStore::bindLeadingColumns(Statement& statement, const ReplicaItem& item, const EncodedItem& encoded, int o)
{
    return statement.bindKeptText(o + 1, encoded.identifier)
        .bindKeptText(o + 2, encoded.parent)
        .bindKeptText(o + 3, encoded.filename)
        .bindKeptText(o + 4, encoded.localName)
        .bind(o + 5, static_cast<std::int64_t>(item.kind))
        .bind(o + 6, item.size)
        .bindKeptBlob(o + 7, item.version.contentVersion)
        .bindKeptBlob(o + 8, item.version.metadataVersion)
        .bind(o + 9, static_cast<std::int64_t>(item.capabilities.toInt()))
        .bind(o + 10, item.modified);
}

void ReplicaStore::bindItem(Statement& statement, const ReplicaItem& item, const EncodedItem& encoded, int offset)
{
    const std::int64_t bits = flags(item);
    const int o = offset;
    bindLeadingColumns(statement, item, encoded, o)
        .bindKeptText(o + 11, encoded.symlinkTarget)
        .bindKeptText(o + 12, encoded.contentFile)
        .bind(o + 13, std::int64_t { (bits & 1) != 0 })
        .bind(o + 14, std::int64_t { (bits & 2) != 0 })
        .bind(o + 15, std::int64_t { (bits & 4) != 0 })
        .bind(o + 16, std::int64_t { (bits & 8) != 0 })
        .bind(o + 17, std::int64_t { (bits & 16) != 0 })
        .bindKeptText(o + 18, encoded.attributes)
        .bind(o + 19, item.localMode ? std::optional<std::int64_t>(*item.localMode) : std::nullopt)
        .bind(o + 20, item.localModified)
        .bindKeptBlob(o + 21, item.localModifiedVersion);
}

std::optional<bool> ReplicaStore::writeItem(
    const char* sql, const ReplicaItem& item, const EncodedItem& encoded, const std::optional<ReplicaItem>& before)
{
    const OwnWrite own(*this);
    forgetChildTimesOf(item.identifier);
    childTimes_->touched(item.parent.text());
    Statement write(*this, sql);
    bindItem(write, item, encoded);
    if (!write.run()) {
        childTimes_->forgetAll();
        return std::nullopt;
    }
    if (sqlite3_changes(database_) == 0)
        return false;
    ++itemWrites_;
    if (observer_)
        observer_(before, item);
    return true;
}

void ReplicaStore::forgetChildTimesOf(const ItemIdentifier& identifier)
{
    // The row's folder as the store holds it (a caller's `before` may be
    // older), read only while some folder's times are kept.
    if (childTimes_->empty())
        return;
    Statement read(*this, "SELECT parent FROM items WHERE identifier = ?1");
    const int status = read.bind(1, identifier.text()).step();
    if (status == SQLITE_ROW)
        childTimes_->touched(read.text(0));
    else if (status != SQLITE_DONE)
        childTimes_->forgetAll();
}

bool ReplicaStore::putItem(const ReplicaItem& item, const std::optional<ReplicaItem>& before)
{
    return writeItem(upsertItem.c_str(), item, encode(item), before).has_value();
}

namespace {

// The columns (bit n - 1 for parameter n of bindItem) whose values differ.
std::uint32_t changedColumns(const ReplicaItem& a, const ReplicaItem& b)
{
    const bool differ[] = { a.identifier != b.identifier, a.parent != b.parent, a.filename != b.filename,
        a.localName != b.localName, a.kind != b.kind, a.size != b.size, a.version.contentVersion != b.version.contentVersion,
        a.version.metadataVersion != b.version.metadataVersion, a.capabilities.toInt() != b.capabilities.toInt(),
        a.modified != b.modified, a.symlinkTarget != b.symlinkTarget, a.contentFile != b.contentFile,
        a.materialised != b.materialised, a.dirty != b.dirty, a.localOnly != b.localOnly, a.listed != b.listed,
        a.deleting != b.deleting, a.attributes != b.attributes, a.localMode != b.localMode,
        a.localModified != b.localModified, a.localModifiedVersion != b.localModifiedVersion };
    static_assert(sizeof(differ) / sizeof(differ[0]) == itemColumnCount, "one comparison per column");
    std::uint32_t mask = 0;
    for (int column = 0; column < itemColumnCount; ++column)
        mask |= differ[column] ? std::uint32_t(1) << column : 0;
    return mask;
}

} // namespace

bool ReplicaStore::updateItem(const ReplicaItem& item, const ReplicaItem& before)
{
    const std::uint32_t changed = changedColumns(before, item);
    if (changed == 0)
        return true;
    if (changed & 1)
        return putItem(item, before);
    // Only what changed: the indexes of columns left alone are not written.
    std::string& sql = updates_[changed];
    if (sql.empty()) {
        const QList<QByteArray> names = QByteArray(itemColumns).split(',');
        sql = "UPDATE items SET ";
        for (int column = 0; column < itemColumnCount; ++column) {
            if (changed & (std::uint32_t(1) << column))
                sql += (sql.back() == ' ' ? "" : ", ") + names[column].trimmed().toStdString() + " = ?" + std::to_string(column + 1);
        }
        sql += " WHERE identifier = ?1";
    }
    const auto written = writeItem(sql.c_str(), item, encode(item), before);
    if (!written)
        return false;
    return *written || putItem(item, before);
}

std::optional<bool> ReplicaStore::addIfNewAndFree(const ReplicaItem& item, const EncodedItem& encoded)
{
    // An insert whose values are selected under the name's condition would
    // read the table it writes, which SQLite does through a temporary copy
    // of the row: two statements are cheaper.
    {
        Statement probe(*this, "SELECT 1 FROM items WHERE parent = ?1 AND local_name = ?2");
        const int status = probe.bindUtf8(1, encoded.parent).bindUtf8(2, encoded.localName).step();
        if (status == SQLITE_ROW)
            return false;
        if (status != SQLITE_DONE)
            return std::nullopt;
    }
    return writeItem(insertIfNew.c_str(), item, encoded, std::nullopt);
}

namespace {

// A JSON array of the texts, for json_each (none holds a NUL).
QByteArray jsonArray(const std::vector<QByteArray>& texts)
{
    QByteArray json;
    json.reserve(qsizetype(texts.size()) * 24 + 2);
    json += '[';
    for (const QByteArray& text : texts) {
        if (json.size() > 1)
            json += ',';
        json += '"';
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                json += '\\';
                json += c;
            } else if (byte < 0x20) {
                json += "\\u00";
                json += "0123456789abcdef"[byte >> 4];
                json += "0123456789abcdef"[byte & 15];
            } else {
                json += c;
            }
        }
        json += '"';
    }
    json += ']';
    return json;
}

} // namespace

std::optional<std::vector<bool>> ReplicaStore::freeNames(const ItemIdentifier& parent, const std::vector<QByteArray>& localNames) const
{
    std::vector<bool> answer(localNames.size(), true);
    Statement read(*this,
        "SELECT j.key FROM json_each(?1) AS j "
        "WHERE EXISTS (SELECT 1 FROM items WHERE parent = ?2 AND local_name = j.value)");
    read.bindUtf8(1, jsonArray(localNames)).bind(2, parent.text());
    int status = SQLITE_ROW;
    while ((status = read.step()) == SQLITE_ROW) {
        const std::int64_t index = read.integer(0);
        if (index >= 0 && std::size_t(index) < answer.size())
            answer[std::size_t(index)] = false;
    }
    if (status != SQLITE_DONE)
        return std::nullopt;
    return answer;
}

namespace {

// A service item as its listing brings it, with nothing of this computer's
// (no copy, no local state, no time or mode set here, not a link).
bool isPlainNew(const ReplicaItem& item)
{
    return flags(item) == 0 && item.symlinkTarget.isEmpty() && !item.localMode && !item.localModified
        && item.localModifiedVersion.isEmpty();
}

// Its row binds only the columns that vary: the others are the values
// bindItem gives such an item (empty texts and bytes, zeros, nulls).
constexpr int plainColumnCount = 12;

} // namespace

void ReplicaStore::bindPlainNew(Statement& statement, const ReplicaItem& item, const EncodedItem& encoded, int offset)
{
    const int o = offset;
    bindLeadingColumns(statement, item, encoded, o)
        .bindKeptText(o + 11, encoded.contentFile)
        .bindKeptText(o + 12, encoded.attributes);
}

std::optional<std::size_t> ReplicaStore::addNewItems(
    const std::vector<const ReplicaItem*>& items, const std::vector<const EncodedItem*>& encoded)
{
    const OwnWrite own(*this);
    // Up to newItemsPerStatement rows per insert: a statement costs about
    // as much again as the row it writes. Rows of plain new items (a
    // listing's, mostly) bind 12 values instead of 21.
    const auto insertsOf = [](bool plain) {
        std::vector<std::string> texts { std::string() };
        std::string values;
        for (int rows = 1; rows <= newItemsPerStatement; ++rows) {
            const int first = (rows - 1) * (plain ? plainColumnCount : itemColumnCount);
            const auto parameter = [&values, first](int column) {
                values.append(1, '?');
                values.append(std::to_string(first + column));
            };
            values.append(rows == 1 ? "(" : ", (");
            for (int column = 1; column <= (plain ? plainColumnCount : itemColumnCount); ++column) {
                if (column > 1)
                    values.append(", ");
                parameter(column);
                // The plain row's constants: after `modified` the link's
                // target, after `content_file` the five flags, after
                // `attributes` the local mode, time and time's version.
                if (plain && column == 10)
                    values.append(", ''");
                else if (plain && column == 11)
                    values.append(", 0, 0, 0, 0, 0");
                else if (plain && column == 12)
                    values.append(", NULL, NULL, X''");
            }
            values.append(1, ')');
            texts.push_back(std::string("INSERT INTO items (") + itemColumns + ") VALUES " + values);
        }
        return texts;
    };
    static const std::vector<std::string> inserts = insertsOf(false);
    static const std::vector<std::string> plainInserts = insertsOf(true);
    for (std::size_t first = 0; first < items.size(); first += newItemsPerStatement) {
        const std::size_t rows = std::min<std::size_t>(newItemsPerStatement, items.size() - first);
        const bool plain = std::all_of(items.begin() + std::ptrdiff_t(first), items.begin() + std::ptrdiff_t(first + rows),
            [](const ReplicaItem* item) { return isPlainNew(*item); });
        Statement write(*this, (plain ? plainInserts : inserts)[rows].c_str());
        for (std::size_t row = 0; row < rows; ++row) {
            if (plain)
                bindPlainNew(write, *items[first + row], *encoded[first + row], int(row) * plainColumnCount);
            else
                bindItem(write, *items[first + row], *encoded[first + row], int(row) * itemColumnCount);
        }
        if (!write.run()) {
            childTimes_->forgetAll();
            // A held identifier aborts the statement, whose rows SQLite takes
            // back; the transaction goes on.
            if (sqlite3_extended_errcode(database_) == SQLITE_CONSTRAINT_PRIMARYKEY)
                return first;
            return std::nullopt;
        }
        itemWrites_ += rows;
        for (std::size_t row = 0; row < rows; ++row) {
            const ReplicaItem& added = *items[first + row];
            childTimes_->added(added.parent.text(), added.modified, added.isFolder(), added.deleting, added.identifier.text());
        }
        if (observer_) {
            for (std::size_t row = 0; row < rows; ++row)
                observer_(std::nullopt, *items[first + row]);
        }
    }
    return items.size();
}

bool ReplicaStore::removeItem(const ItemIdentifier& identifier)
{
    const OwnWrite own(*this);
    std::optional<ReplicaItem> before;
    if (observer_)
        before = item(identifier);
    forgetChildTimesOf(identifier);
    Statement remove(*this, "DELETE FROM items WHERE identifier = ?1");
    ++itemWrites_;
    if (!remove.bind(1, identifier.text()).run())
        return false;
    if (observer_ && before)
        observer_(before, std::nullopt);
    return true;
}

bool ReplicaStore::renameIdentifier(const ItemIdentifier& from, const ItemIdentifier& to)
{
    const OwnWrite own(*this);
    ++itemWrites_;
    childTimes_->forgetAll();
    // The item and its children's rows change.
    Statement drop(*this, "DELETE FROM items WHERE identifier = ?2 AND identifier <> ?1");
    if (!drop.bind(1, from.text()).bind(2, to.text()).run())
        return false;
    // The rows are found first and changed by rowid: an update of the very
    // column its WHERE searches by gathers its rows in a temporary table.
    const auto rows = [this, &from](const char* sql, std::vector<std::int64_t>& found) {
        Statement read(*this, sql);
        read.bind(1, from.text());
        int status = SQLITE_ROW;
        while ((status = read.step()) == SQLITE_ROW)
            found.push_back(read.integer(0));
        return status == SQLITE_DONE;
    };
    const auto update = [this, &to](const char* sql, const std::vector<std::int64_t>& found) {
        for (const std::int64_t row : found) {
            Statement write(*this, sql);
            if (!write.bind(1, row).bind(2, to.text()).run())
                return false;
        }
        return true;
    };
    std::vector<std::int64_t> item, children, changes;
    return rows("SELECT rowid FROM items WHERE identifier = ?1", item)
        && rows("SELECT rowid FROM items WHERE parent = ?1", children)
        && rows("SELECT id FROM changes WHERE identifier = ?1", changes)
        && update("UPDATE items SET identifier = ?2 WHERE rowid = ?1", item)
        && update("UPDATE items SET parent = ?2 WHERE rowid = ?1", children)
        && update("UPDATE changes SET identifier = ?2 WHERE id = ?1", changes);
}

} // namespace tessra::fileprovider
