#pragma once

// What the store's files share: its SQL statements, prepared once, and the item columns.

#include "tessra/fileprovider_replica/ReplicaStore.h"

#include <QByteArray>
#include <QString>

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace tessra::fileprovider {

namespace storesupport {

inline constexpr char itemColumns[]
    = "identifier, parent, filename, local_name, kind, size, content_version, metadata_version, capabilities, "
      "modified, symlink_target, content_file, materialised, dirty, local_only, listed, deleting, attributes, "
      "local_mode, local_modified, local_modified_version";

inline foundation::Error storeError(ReplicaStore::ErrorCode code, const QString& text)
{
    return foundation::Error::withDescription(ReplicaStore::errorDomain, static_cast<qint64>(code), text);
}

} // namespace storesupport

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
    // The column's bytes as SQLite holds them, until the next step.
    std::string_view bytes(int column) const
    {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
        return bytes ? std::string_view(bytes, std::size_t(sqlite3_column_bytes(statement_, column))) : std::string_view();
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

} // namespace tessra::fileprovider
