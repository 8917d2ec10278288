#include "tessra/fileprovider_replica/ReplicaStore.h"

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

namespace {

constexpr int schemaVersion = 1;

constexpr char itemColumns[]
    = "identifier, parent, filename, local_name, kind, size, content_version, metadata_version, capabilities, "
      "modified, symlink_target, content_file, materialised, dirty, local_only, listed, deleting, attributes, "
      "local_mode, local_modified, local_modified_version";

std::int64_t flags(const ReplicaItem& item)
{
    return (item.materialised ? 1 : 0) | (item.dirty ? 2 : 0) | (item.localOnly ? 4 : 0) | (item.listed ? 8 : 0)
        | (item.deleting ? 16 : 0);
}

// Most items of a folder carry the same few attributes: the last text made
// or read is kept (per thread) with its map, so a listing writes and reads
// the JSON of each set once.
using Attributes = QMap<QString, QByteArray>;
thread_local std::pair<Attributes, QString> lastWritten;
thread_local std::pair<QString, Attributes> lastRead;

QString attributesText(const ReplicaItem& item)
{
    if (item.attributes.isEmpty())
        return QStringLiteral("{}");
    if (item.attributes == lastWritten.first)
        return lastWritten.second;
    QJsonObject object;
    for (auto it = item.attributes.begin(); it != item.attributes.end(); ++it)
        object.insert(it.key(), QString::fromLatin1(it.value().toBase64()));
    lastWritten = { item.attributes, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) };
    return lastWritten.second;
}

Attributes attributesFrom(const QString& text)
{
    if (text == lastRead.first)
        return lastRead.second;
    Attributes attributes;
    const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
    for (auto it = object.begin(); it != object.end(); ++it)
        attributes.insert(it.key(), QByteArray::fromBase64(it.value().toString().toLatin1()));
    lastRead = { text, attributes };
    return attributes;
}

template <class Row> ReplicaItem readItem(const Row& row)
{
    ReplicaItem item;
    item.identifier = ItemIdentifier(row.text(0));
    item.parent = ItemIdentifier(row.text(1));
    item.filename = row.text(2);
    item.localName = row.text(3);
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
    if (!row.isNull(18))
        item.localMode = int(row.integer(18));
    if (!row.isNull(19))
        item.localModified = row.integer(19);
    item.localModifiedVersion = row.blob(20);
    const QString text = row.text(17);
    if (text.isEmpty() || text == QStringLiteral("{}"))
        return item;
    item.attributes = attributesFrom(text);
    return item;
}

foundation::Error storeError(ReplicaStore::ErrorCode code, const QString& text)
{
    return foundation::Error::withDescription(ReplicaStore::errorDomain, static_cast<qint64>(code), text);
}

} // namespace

// Statements are prepared once per text and reset after each use; one that
// is still in use (a nested query of the same text) gets a fresh one.
class ReplicaStore::StatementCache {
public:
    explicit StatementCache(sqlite3* database)
        : database_(database)
    {
    }
    ~StatementCache()
    {
        for (auto& [sql, cached] : cached_)
            sqlite3_finalize(cached.statement);
    }
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // The statement and whether the cache keeps it (else the caller finalises it).
    std::pair<sqlite3_stmt*, bool> take(const char* sql, QString& error)
    {
        // Most texts are constants: found by their address, confirmed by
        // their text, without hashing or copying a long statement each time.
        Entry* entry = nullptr;
        if (const auto known = byAddress_.find(sql); known != byAddress_.end() && known->second->first == sql)
            entry = known->second;
        else if (const auto found = cached_.find(sql); found != cached_.end())
            entry = &*found;
        if (entry && !entry->second.busy) {
            entry->second.busy = true;
            byAddress_[sql] = entry;
            return { entry->second.statement, true };
        }
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v3(database_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
            error = QString::fromUtf8(sqlite3_errmsg(database_));
            return { nullptr, false };
        }
        if (entry)
            return { statement, false };
        byAddress_[sql] = &*cached_.emplace(sql, Cached { statement, true }).first;
        return { statement, true };
    }
    // Gives back what take() handed out as kept, for the same text.
    void give(const char* sql, sqlite3_stmt* statement)
    {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        byAddress_.at(sql)->second.busy = false;
    }

private:
    struct Cached {
        sqlite3_stmt* statement = nullptr;
        bool busy = false;
    };
    using Entry = std::pair<const std::string, Cached>;
    sqlite3* database_;
    std::unordered_map<std::string, Cached> cached_; // its entries stay where they are: the addresses below hold
    std::unordered_map<const char*, Entry*> byAddress_;
};

// One statement, given back (or finalised) on every path.
class ReplicaStore::Statement {
public:
    Statement(const ReplicaStore& store, const char* sql)
        : store_(store)
        , sql_(sql)
    {
        std::tie(statement_, cached_) = store.statements_->take(sql, store.lastError_);
    }
    ~Statement()
    {
        if (!statement_)
            return;
        if (cached_)
            store_.statements_->give(sql_, statement_);
        else
            sqlite3_finalize(statement_);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Bound bytes stay here until the statement is given back (which clears
    // its bindings), so that SQLite need not copy them.
    Statement& bind(int index, const QString& text)
    {
        if (statement_) {
            const QByteArray& utf8 = hold(text.toUtf8());
            sqlite3_bind_text(statement_, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_STATIC);
        }
        return *this;
    }
    Statement& bind(int index, const QByteArray& blob)
    {
        if (statement_) {
            const QByteArray& bytes = hold(blob);
            sqlite3_bind_blob(statement_, index, bytes.constData(), static_cast<int>(bytes.size()), SQLITE_STATIC);
        }
        return *this;
    }
    // Text already in UTF-8.
    Statement& bindUtf8(int index, const QByteArray& text)
    {
        if (statement_) {
            const QByteArray& bytes = hold(text);
            sqlite3_bind_text(statement_, index, bytes.constData(), static_cast<int>(bytes.size()), SQLITE_STATIC);
        }
        return *this;
    }
    // Bytes the caller keeps until the statement is given back.
    Statement& bindKeptText(int index, const QByteArray& text)
    {
        if (statement_)
            sqlite3_bind_text(statement_, index, text.constData(), static_cast<int>(text.size()), SQLITE_STATIC);
        return *this;
    }
    Statement& bindKeptBlob(int index, const QByteArray& blob)
    {
        if (statement_)
            sqlite3_bind_blob(statement_, index, blob.constData(), static_cast<int>(blob.size()), SQLITE_STATIC);
        return *this;
    }
    Statement& bind(int index, std::int64_t value)
    {
        if (statement_)
            sqlite3_bind_int64(statement_, index, value);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE, or a failure (kept in the error).
    int step()
    {
        if (!statement_)
            return SQLITE_ERROR;
        const int status = sqlite3_step(statement_);
        if (status != SQLITE_ROW && status != SQLITE_DONE)
            store_.lastError_ = QString::fromUtf8(sqlite3_errmsg(store_.database_));
        return status;
    }
    bool run() { return step() == SQLITE_DONE; }
    QString text(int column) const
    {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        return bytes ? QString::fromUtf8(bytes, sqlite3_column_bytes(statement_, column)) : QString();
    }
    QByteArray blob(int column) const
    {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
        return bytes ? QByteArray(bytes, sqlite3_column_bytes(statement_, column)) : QByteArray();
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
    bool isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
    Statement& bind(int index, const std::optional<std::int64_t>& value)
    {
        if (statement_ && value)
            sqlite3_bind_int64(statement_, index, *value);
        else if (statement_)
            sqlite3_bind_null(statement_, index);
        return *this;
    }

private:
    const ReplicaStore& store_;
    const char* sql_;
    sqlite3_stmt* statement_ = nullptr;
    bool cached_ = false;
    // Room for every parameter is made at the first (a QByteArray that moves
    // would keep its bytes where they are all the same).
    std::vector<QByteArray> held_;
    QByteArray& hold(QByteArray bytes)
    {
        if (held_.empty())
            held_.reserve(std::size_t(std::max(1, sqlite3_bind_parameter_count(statement_))));
        return held_.emplace_back(std::move(bytes));
    }
};

// Checkpoints the log from a connection of its own when told to.
class ReplicaStore::Checkpointer {
public:
    static std::unique_ptr<Checkpointer> start(const QString& path)
    {
        sqlite3* database = nullptr;
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                nullptr) != SQLITE_OK) {
            sqlite3_close(database);
            return nullptr;
        }
        sqlite3_busy_timeout(database, 5000);
        sqlite3_exec(database, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
        return std::unique_ptr<Checkpointer>(new Checkpointer(database));
    }
    ~Checkpointer()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
        sqlite3_close(database_);
    }
    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

    // After each commit, with the pages the log holds now. A checkpoint is
    // asked for once per quietCheckpointPages of new log: while commits keep
    // coming the log is never all copied (nor restarted), and asking after
    // every commit would sync the disk twice per commit. What is left is
    // copied in the first pause of the commits (run), so that the next
    // commit starts the log again from its beginning.
    void committed(int pages)
    {
        if (pages < lastPages_)
            askedAt_ = 0; // the log was restarted
        lastPages_ = pages;
        logPages_.store(pages, std::memory_order_relaxed);
        commits_.fetch_add(1, std::memory_order_relaxed);
        if (pages < quietCheckpointPages || (askedAt_ != 0 && pages - askedAt_ < quietCheckpointPages))
            return;
        askedAt_ = pages;
        {
            std::lock_guard lock(mutex_);
            if (due_)
                return;
            due_ = true;
        }
        wake_.notify_one();
    }

private:
    explicit Checkpointer(sqlite3* database)
        : database_(database)
        , thread_([this] { run(); })
    {
    }
    void run()
    {
        std::unique_lock lock(mutex_);
        bool copiedAll = true;
        for (;;) {
            const auto asked = [this] { return due_ || stopping_; };
            // What the last checkpoint left is copied once no commit came for a while.
            bool paused = false;
            if (copiedAll) {
                wake_.wait(lock, asked);
            } else {
                const std::uint64_t commits = commits_.load(std::memory_order_relaxed);
                paused = !wake_.wait_for(lock, pauseBeforeRest, asked) && commits_.load(std::memory_order_relaxed) == commits;
            }
            if (stopping_)
                return;
            if (!due_ && !paused)
                continue;
            due_ = false;
            lock.unlock();
            // Passive: the writer goes on meanwhile.
            int log = 0;
            int copied = 0;
            const int status = sqlite3_wal_checkpoint_v2(database_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
            // All the log as it is now (commits came meanwhile). Busy: another
            // checkpoint ran; any other failure is not tried again and again.
            copiedAll = status == SQLITE_OK ? copied >= std::max(log, logPages_.load(std::memory_order_relaxed))
                                            : status != SQLITE_BUSY;
            lock.lock();
        }
    }
    static constexpr std::chrono::milliseconds pauseBeforeRest { 20 };

    sqlite3* database_;
    int lastPages_ = 0; // these two on the committing thread
    int askedAt_ = 0;
    std::atomic<std::uint64_t> commits_ { 0 };
    std::atomic<int> logPages_ { 0 };
    std::mutex mutex_;
    std::condition_variable wake_;
    bool due_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

foundation::Result<std::unique_ptr<ReplicaStore>> ReplicaStore::open(const QString& path)
{
    // SQLite counts every allocation it makes under a mutex of the whole
    // process, for figures nothing here reads: a row written costs a good
    // part more for it. Only possible before SQLite's first use here (the
    // replicas are its only users); later it changes nothing.
    static const bool uncounted = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    (void)uncounted;
    sqlite3* database = nullptr;
    const int opened = sqlite3_open_v2(QFile::encodeName(path).constData(), &database,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (opened != SQLITE_OK) {
        const QString text = database ? QString::fromUtf8(sqlite3_errmsg(database)) : QStringLiteral("out of memory");
        sqlite3_close(database);
        return storeError(ErrorCode::CannotOpen, QStringLiteral("The replica %1 cannot be opened: %2").arg(path, text));
    }
    std::unique_ptr<ReplicaStore> store(new ReplicaStore(database));
    sqlite3_busy_timeout(database, 5000);
    // A file that is no database fails here, or at the integrity check.
    QString check;
    {
        Statement integrity(*store, "PRAGMA quick_check");
        if (integrity.step() == SQLITE_ROW)
            check = integrity.text(0);
        else
            check = store->lastError_;
    }
    if (check != QStringLiteral("ok"))
        return storeError(ErrorCode::Corrupt, QStringLiteral("The replica %1 is damaged: %2").arg(path, check));
    // Up to 64 MiB of pages (the default is 2; a replica of 100,000 items
    // takes about 20): the identifier and name indexes are read at random
    // places, which a smaller cache reads again from the file at every
    // creation, close and answer.
    store->exec("PRAGMA cache_size=-65536");
    if (!store->exec("PRAGMA journal_mode=WAL") || !store->exec("PRAGMA synchronous=NORMAL"))
        return storeError(ErrorCode::Corrupt, QStringLiteral("The replica %1 is damaged: %2").arg(path, store->lastError_));

    std::int64_t version = 0;
    {
        Statement read(*store, "PRAGMA user_version");
        if (read.step() == SQLITE_ROW)
            version = read.integer(0);
    }
    if (version == 0) {
        const bool made = store->exec("BEGIN")
            && store->exec("CREATE TABLE IF NOT EXISTS items (identifier TEXT PRIMARY KEY NOT NULL, parent TEXT NOT NULL, "
                           "filename TEXT NOT NULL, local_name TEXT NOT NULL, kind INTEGER NOT NULL, size INTEGER NOT NULL, "
                           "content_version BLOB, metadata_version BLOB, capabilities INTEGER NOT NULL, "
                           "modified INTEGER NOT NULL, symlink_target TEXT, content_file TEXT, "
                           "materialised INTEGER NOT NULL, dirty INTEGER NOT NULL, local_only INTEGER NOT NULL, "
                           "listed INTEGER NOT NULL, deleting INTEGER NOT NULL, attributes TEXT)")
            && store->exec("CREATE TABLE IF NOT EXISTS anchor (one INTEGER PRIMARY KEY CHECK (one = 1), data BLOB NOT NULL)")
            && store->exec("CREATE TABLE IF NOT EXISTS changes (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                           "identifier TEXT NOT NULL, kind INTEGER NOT NULL, fields INTEGER NOT NULL)")
            && store->exec(("PRAGMA user_version=" + std::to_string(schemaVersion)).c_str()) && store->exec("COMMIT");
        if (!made)
            return storeError(ErrorCode::Corrupt, QStringLiteral("The replica %1 cannot be set up: %2").arg(path, store->lastError_));
    } else if (version != schemaVersion) {
        return storeError(ErrorCode::Corrupt, QStringLiteral("The replica %1 has an unknown layout %2").arg(path).arg(version));
    }
    // Columns added later: a replica of an earlier run gets them empty, and an
    // earlier program still reads this one.
    {
        std::set<QString> columns;
        {
            Statement read(*store, "PRAGMA table_info(items)");
            while (read.step() == SQLITE_ROW)
                columns.insert(read.text(1));
        }
        for (const char* column : { "local_mode INTEGER", "local_modified INTEGER", "local_modified_version BLOB" }) {
            const QString name = QString::fromLatin1(column).section(u' ', 0, 0);
            if (!columns.count(name) && !store->exec((std::string("ALTER TABLE items ADD COLUMN ") + column).c_str()))
                return storeError(ErrorCode::Corrupt, QStringLiteral("The replica %1 cannot be extended: %2").arg(path, store->lastError_));
        }
    }
    // Look-ups by name and by item; the index by parent alone is covered by the first.
    if (!store->exec("CREATE INDEX IF NOT EXISTS items_by_name ON items(parent, local_name)")
        || !store->exec("CREATE INDEX IF NOT EXISTS changes_by_identifier ON changes(identifier)")
        || !store->exec("DROP INDEX IF EXISTS items_by_parent"))
        return storeError(ErrorCode::Corrupt, QStringLiteral("The replica %1 cannot be indexed: %2").arg(path, store->lastError_));
    // In place of SQLite's own checkpoint in the commit that passes 1,000 pages.
    if (path != QStringLiteral(":memory:"))
        store->checkpointer_ = Checkpointer::start(path);
    sqlite3_wal_hook(database, &ReplicaStore::logCommitted, store.get());
    return store;
}

ReplicaStore::ReplicaStore(sqlite3* database)
    : database_(database)
    , statements_(std::make_unique<StatementCache>(database))
{
}

ReplicaStore::~ReplicaStore()
{
    commitWaiting();
    // The last connection to close checkpoints what is left and removes the log.
    checkpointer_.reset();
    statements_.reset();
    sqlite3_close(database_);
}

int ReplicaStore::logCommitted(void* context, sqlite3* database, const char* name, int pages)
{
    auto* store = static_cast<ReplicaStore*>(context);
    if (pages >= checkpointLimitPages || (pages >= quietCheckpointPages && !store->checkpointer_))
        sqlite3_wal_checkpoint_v2(database, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    else if (store->checkpointer_)
        store->checkpointer_->committed(pages);
    return SQLITE_OK;
}

bool ReplicaStore::exec(const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(database_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        lastError_ = QString::fromUtf8(message ? message : sqlite3_errmsg(database_));
        sqlite3_free(message);
        return false;
    }
    return true;
}

bool ReplicaStore::run(const char* sql)
{
    Statement statement(*this, sql);
    return statement.run();
}

// Outside transaction(), a write autocommits, unless work waits to be
// committed: then it is part of that transaction, committed at its end.
class ReplicaStore::OwnWrite {
public:
    explicit OwnWrite(ReplicaStore& store)
        : store_(store)
    {
    }
    ~OwnWrite()
    {
        if (store_.depth_ == 0 && store_.waiting_)
            store_.commitWaiting();
    }
    OwnWrite(const OwnWrite&) = delete;
    OwnWrite& operator=(const OwnWrite&) = delete;

private:
    ReplicaStore& store_;
};

bool ReplicaStore::commitOrRollBack()
{
    const bool committed = run("COMMIT");
    if (!committed) {
        const QString reason = lastError_;
        run("ROLLBACK");
        read_.clear();
        lastError_ = reason;
        if (std::exchange(waiting_, false))
            lostWaiting_ = true;
    }
    waiting_ = false;
    return committed;
}

bool ReplicaStore::commitWaiting()
{
    if (!waiting_)
        return true;
    return commitOrRollBack();
}

foundation::Result<void> ReplicaStore::transaction(const std::function<bool()>& work, Commit commit)
{
    const auto failed = [this](const QString& reason) {
        return storeError(ErrorCode::Statement, reason.isEmpty() ? QStringLiteral("rolled back") : reason);
    };
    // Inside another call, or after work left waiting: a savepoint, so that
    // a failure takes back only this work.
    if (depth_ > 0 || waiting_) {
        if (!run("SAVEPOINT nested"))
            return failed(lastError_);
        ++depth_;
        const bool done = work();
        --depth_;
        QString reason;
        if (!done) {
            reason = lastError_;
            exec("ROLLBACK TO nested");
            read_.clear();
        }
        if (!run("RELEASE nested") && done)
            return failed(lastError_);
        // The waiting work goes with the first outermost call that commits.
        if (depth_ == 0 && commit == Commit::Now && !commitOrRollBack())
            return failed(lastError_);
        if (!done)
            return failed(reason);
        return {};
    }
    if (!run("BEGIN IMMEDIATE"))
        return failed(lastError_);
    ++depth_;
    const bool done = work();
    --depth_;
    if (!done) {
        const QString reason = lastError_;
        run("ROLLBACK");
        read_.clear();
        return failed(reason);
    }
    if (commit == Commit::Later) {
        waiting_ = true;
        return {};
    }
    if (!commitOrRollBack())
        return failed(lastError_);
    return {};
}

namespace {

const std::string selectItems = std::string("SELECT ") + itemColumns + " FROM items";
const std::string selectItem = selectItems + " WHERE identifier = ?1";
const std::string selectChildren = selectItems + " WHERE parent = ?1 ORDER BY local_name";
const std::string selectCleanCopies = selectItems + " WHERE materialised = 1 AND dirty = 0 AND kind = 0";
const std::string selectChildNamed = selectItems + " WHERE parent = ?1 AND local_name = ?2 AND deleting = 0 LIMIT 1";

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
    return EncodedItem { item.identifier.text().toUtf8(), item.parent.text().toUtf8(), item.filename.toUtf8(),
        item.localName.toUtf8(), item.symlinkTarget.toUtf8(), item.contentFile.toUtf8(), attributesText(item).toUtf8() };
}

void ReplicaStore::bindItem(Statement& statement, const ReplicaItem& item, const EncodedItem& encoded, int offset)
{
    const std::int64_t bits = flags(item);
    const int o = offset;
    statement.bindKeptText(o + 1, encoded.identifier)
        .bindKeptText(o + 2, encoded.parent)
        .bindKeptText(o + 3, encoded.filename)
        .bindKeptText(o + 4, encoded.localName)
        .bind(o + 5, static_cast<std::int64_t>(item.kind))
        .bind(o + 6, item.size)
        .bindKeptBlob(o + 7, item.version.contentVersion)
        .bindKeptBlob(o + 8, item.version.metadataVersion)
        .bind(o + 9, static_cast<std::int64_t>(item.capabilities.toInt()))
        .bind(o + 10, item.modified)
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
    read_.forget(item.identifier);
    Statement write(*this, sql);
    bindItem(write, item, encoded);
    if (!write.run())
        return std::nullopt;
    if (sqlite3_changes(database_) == 0)
        return false;
    ++itemWrites_;
    if (observer_)
        observer_(before, item);
    return true;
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

std::optional<std::size_t> ReplicaStore::addNewItems(
    const std::vector<const ReplicaItem*>& items, const std::vector<const EncodedItem*>& encoded)
{
    const OwnWrite own(*this);
    // Up to newItemsPerStatement rows per insert: a statement costs about
    // as much again as the row it writes.
    static const std::vector<std::string> inserts = [] {
        std::vector<std::string> texts { std::string() };
        std::string values;
        for (int rows = 1; rows <= newItemsPerStatement; ++rows) {
            values += rows == 1 ? "(" : ", (";
            for (int column = 1; column <= itemColumnCount; ++column)
                values += (column == 1 ? "?" : ", ?") + std::to_string((rows - 1) * itemColumnCount + column);
            values += ")";
            texts.push_back(std::string("INSERT INTO items (") + itemColumns + ") VALUES " + values);
        }
        return texts;
    }();
    for (std::size_t first = 0; first < items.size(); first += newItemsPerStatement) {
        const std::size_t rows = std::min<std::size_t>(newItemsPerStatement, items.size() - first);
        Statement write(*this, inserts[rows].c_str());
        for (std::size_t row = 0; row < rows; ++row) {
            read_.forget(items[first + row]->identifier);
            bindItem(write, *items[first + row], *encoded[first + row], int(row) * itemColumnCount);
        }
        if (!write.run()) {
            // A held identifier aborts the statement, whose rows SQLite takes
            // back; the transaction goes on.
            if (sqlite3_extended_errcode(database_) == SQLITE_CONSTRAINT_PRIMARYKEY)
                return first;
            return std::nullopt;
        }
        itemWrites_ += rows;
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
    Statement remove(*this, "DELETE FROM items WHERE identifier = ?1");
    read_.forget(identifier);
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
    // The item and its children's rows change.
    read_.clear();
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

std::optional<ReplicaItem> ReplicaStore::item(const ItemIdentifier& identifier) const
{
    if (const ReplicaItem* known = read_.find(identifier))
        return *known;
    Statement read(*this, selectItem.c_str());
    read.bind(1, identifier.text());
    if (read.step() != SQLITE_ROW)
        return std::nullopt;
    ReplicaItem found = readItem(read);
    read_.keep(found);
    return found;
}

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

std::int64_t ReplicaStore::newestChildModified(const ItemIdentifier& parent) const
{
    // Down through the folders without a time of their own (the projects,
    // folders the service gave none): their newest child stands for them.
    Statement read(*this,
        "WITH RECURSIVE below(identifier, modified) AS (SELECT identifier, modified FROM items WHERE parent = ?1 "
        "AND deleting = 0 UNION ALL SELECT items.identifier, items.modified FROM items JOIN below "
        "ON items.parent = below.identifier WHERE below.modified = 0 AND items.deleting = 0) "
        "SELECT MAX(modified) FROM below");
    return read.bind(1, parent.text()).step() == SQLITE_ROW ? read.integer(0) : 0;
}

bool ReplicaStore::hasChildren(const ItemIdentifier& parent) const
{
    Statement read(*this, "SELECT 1 FROM items WHERE parent = ?1 LIMIT 1");
    return read.bind(1, parent.text()).step() == SQLITE_ROW;
}

std::optional<ReplicaItem> ReplicaStore::visibleChildNamed(const ItemIdentifier& parent, const QString& localName) const
{
    Statement read(*this, selectChildNamed.c_str());
    read.bind(1, parent.text()).bind(2, localName);
    if (read.step() != SQLITE_ROW)
        return std::nullopt;
    return readItem(read);
}

bool ReplicaStore::isNameTaken(const ItemIdentifier& parent, const QString& localName, const ItemIdentifier& except) const
{
    Statement read(*this, "SELECT 1 FROM items WHERE parent = ?1 AND local_name = ?2 AND identifier <> ?3 LIMIT 1");
    return read.bind(1, parent.text()).bind(2, localName).bind(3, except.text()).step() == SQLITE_ROW;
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

bool ReplicaStore::setAnchor(const SyncAnchor& anchor)
{
    const OwnWrite own(*this);
    Statement write(*this, "INSERT OR REPLACE INTO anchor (one, data) VALUES (1, ?1)");
    return write.bind(1, anchor.data).run();
}

std::int64_t ReplicaStore::addChange(const PendingChange& change)
{
    const OwnWrite own(*this);
    Statement add(*this, "INSERT INTO changes (identifier, kind, fields) VALUES (?1, ?2, ?3)");
    add.bind(1, change.identifier.text())
        .bind(2, static_cast<std::int64_t>(change.kind))
        .bind(3, static_cast<std::int64_t>(change.fields.toInt()));
    if (!add.run())
        return 0;
    return sqlite3_last_insert_rowid(database_);
}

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

std::vector<PendingChange> ReplicaStore::changes(int limit, std::int64_t after) const
{
    Statement read(*this, "SELECT id, identifier, kind, fields FROM changes WHERE id > ?2 ORDER BY id LIMIT ?1");
    read.bind(1, std::int64_t(limit > 0 ? limit : -1)).bind(2, after);
    std::vector<PendingChange> changes;
    while (read.step() == SQLITE_ROW)
        changes.push_back(readChange(read));
    return changes;
}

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
