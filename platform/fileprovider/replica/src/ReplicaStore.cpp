// The replica's SQLite database: opening it, its layout, transactions and checkpoints.
#include "tessra/fileprovider_replica/ReplicaStore.h"

#include "StoreChildTimes.h"
#include "StoreStatement.h"
#include "StoreCheckpointer.h"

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

constexpr int schemaVersion = 1;

} // namespace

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
    , childTimes_(std::make_unique<StoreChildTimes>())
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

bool ReplicaStore::commitOrRollBack()
{
    const bool committed = run("COMMIT");
    if (!committed) {
        const QString reason = lastError_;
        run("ROLLBACK");
        childTimes_->forgetAll();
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
            childTimes_->forgetAll();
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
        childTimes_->forgetAll();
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

} // namespace tessra::fileprovider
