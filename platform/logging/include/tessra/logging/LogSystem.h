#pragma once

#include "tessra/logging/LogMessage.h"
#include "tessra/logging/Sink.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

namespace tessra::logging {

class Logger;

// The hub between loggers and sinks. Messages are stamped on the caller's thread
// and delivered to the sinks in submission order on one delivery thread of the
// system; flush() returns once every message submitted before it has reached
// the sinks and the sinks have flushed. Thread-safe.
//
// Programs use shared(), which lives until the process ends and is flushed at
// exit; tests make their own instance or reset() the shared one.
class LogSystem {
public:
    using TimeSource = std::function<Clock::time_point()>;

    LogSystem();
    // Delivers what is pending, then stops the delivery thread.
    ~LogSystem();
    LogSystem(const LogSystem&) = delete;
    LogSystem& operator=(const LogSystem&) = delete;

    static LogSystem& shared();

    Logger logger(const QString& subsystem, const QString& category);

    void addSink(std::shared_ptr<Sink> sink);
    void removeSink(const std::shared_ptr<Sink>& sink);
    void removeAllSinks();

    // The dynamic level: messages above it are dropped at the logging call,
    // before any sink sees them. defaultLevel() at the start.
    Level level() const { return m_level.load(); }
    void setLevel(Level level) { m_level.store(level); }
    bool isEnabled(Level level) const { return passes(level, this->level()); }

    // Where time stamps come from; an empty function restores the system clock.
    void setTimeSource(TimeSource source);
    Clock::time_point now() const;

    // Stamps (time, thread label) and queues a message; no-op when the level is disabled.
    void log(Level level, const QString& subsystem, const QString& category, SourceLocation location, QString text);
    // Queues a complete message as is.
    void submit(LogMessage message);

    void flush();

    // Back to the start state: pending messages delivered, no sinks,
    // defaultLevel(), system clock.
    void reset();

private:
    struct FlushRequest {
        std::shared_ptr<std::promise<void>> done;
    };
    using Item = std::variant<LogMessage, FlushRequest>;

    void enqueue(Item item);
    void run();
    void deliver(const LogMessage& message);
    void flushSinks();
    std::vector<std::shared_ptr<Sink>> sinks() const;

    std::atomic<Level> m_level { defaultLevel() };

    mutable std::mutex m_sinksMutex;
    std::vector<std::shared_ptr<Sink>> m_sinks;

    mutable std::mutex m_timeMutex;
    TimeSource m_timeSource;

    std::mutex m_queueMutex;
    std::condition_variable m_queueChanged;
    std::deque<Item> m_queue;
    bool m_stopping = false;
    std::thread m_deliveryThread;
};

} // namespace tessra::logging
