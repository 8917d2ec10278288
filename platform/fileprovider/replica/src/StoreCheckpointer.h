#pragma once

// The store's checkpoints, made by a thread of its own so that no commit waits on the disk's sync.

#include "tessra/fileprovider_replica/ReplicaStore.h"

#include <QFile>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tessra::fileprovider {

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

} // namespace tessra::fileprovider
