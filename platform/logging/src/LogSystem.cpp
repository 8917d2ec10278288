#include "tessra/logging/LogSystem.h"

#include "tessra/logging/Logger.h"
#include "tessra/logging/ThreadLabel.h"

#include <algorithm>
#include <cstdlib>

namespace tessra::logging {

LogSystem::LogSystem()
    : m_deliveryThread([this] { run(); })
{
}

LogSystem::~LogSystem()
{
    {
        const std::lock_guard lock(m_queueMutex);
        m_stopping = true;
    }
    m_queueChanged.notify_all();
    m_deliveryThread.join();
}

LogSystem& LogSystem::shared()
{
    // Never destroyed, as the global pool is not: its workers and the network
    // threads may still log while static objects go away at exit. What was
    // logged before the exit reaches the sinks then.
    static LogSystem* const system = [] {
        auto* made = new LogSystem();
        std::atexit([] { LogSystem::shared().flush(); });
        return made;
    }();
    return *system;
}

Logger LogSystem::logger(const QString& subsystem, const QString& category)
{
    return Logger(*this, subsystem, category);
}

void LogSystem::addSink(std::shared_ptr<Sink> sink)
{
    if (!sink)
        return;
    const std::lock_guard lock(m_sinksMutex);
    if (std::find(m_sinks.begin(), m_sinks.end(), sink) == m_sinks.end())
        m_sinks.push_back(std::move(sink));
}

void LogSystem::removeSink(const std::shared_ptr<Sink>& sink)
{
    const std::lock_guard lock(m_sinksMutex);
    m_sinks.erase(std::remove(m_sinks.begin(), m_sinks.end(), sink), m_sinks.end());
}

void LogSystem::removeAllSinks()
{
    const std::lock_guard lock(m_sinksMutex);
    m_sinks.clear();
}

std::vector<std::shared_ptr<Sink>> LogSystem::sinks() const
{
    const std::lock_guard lock(m_sinksMutex);
    return m_sinks;
}

void LogSystem::setTimeSource(TimeSource source)
{
    const std::lock_guard lock(m_timeMutex);
    m_timeSource = std::move(source);
}

Clock::time_point LogSystem::now() const
{
    const std::lock_guard lock(m_timeMutex);
    return m_timeSource ? m_timeSource() : Clock::now();
}

void LogSystem::log(
    Level level, const QString& subsystem, const QString& category, SourceLocation location, QString text)
{
    if (!isEnabled(level))
        return;
    LogMessage message;
    message.level = level;
    message.text = std::move(text);
    message.subsystem = subsystem;
    message.category = category;
    message.location = std::move(location);
    message.threadLabel = currentThreadLabel();
    message.timestamp = now();
    submit(std::move(message));
}

void LogSystem::submit(LogMessage message)
{
    enqueue(std::move(message));
}

void LogSystem::enqueue(Item item)
{
    bool wasEmpty = false;
    {
        const std::lock_guard lock(m_queueMutex);
        wasEmpty = m_queue.empty();
        m_queue.push_back(std::move(item));
    }
    // The delivery thread takes the whole queue at each turn and waits only
    // when it is empty: one wake-up per burst, not one per line.
    if (wasEmpty) {
        m_queueChanged.notify_one();
    }
}

void LogSystem::flush()
{
    if (std::this_thread::get_id() == m_deliveryThread.get_id()) {
        // Called from a sink: the messages before this one are already delivered.
        flushSinks();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto delivered = done->get_future();
    enqueue(FlushRequest { std::move(done) });
    delivered.wait();
}

void LogSystem::reset()
{
    flush();
    removeAllSinks();
    setLevel(defaultLevel());
    setTimeSource({});
}

void LogSystem::run()
{
    std::deque<Item> batch;
    for (;;) {
        {
            std::unique_lock lock(m_queueMutex);
            m_queueChanged.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty()) {
                // Stopping and drained.
                break;
            }
            batch.swap(m_queue);
        }
        for (Item& item : batch) {
            if (auto* message = std::get_if<LogMessage>(&item)) {
                deliver(*message);
            } else {
                flushSinks();
                std::get<FlushRequest>(item).done->set_value();
            }
        }
        batch.clear();
    }
    flushSinks();
}

void LogSystem::deliver(const LogMessage& message)
{
    for (const auto& sink : sinks()) {
        if (!sink->accepts(message.level))
            continue;
        try {
            sink->consume(message);
        } catch (...) {
            // A failing sink must not take the delivery thread, and with it every other sink, down.
        }
    }
}

void LogSystem::flushSinks()
{
    for (const auto& sink : sinks()) {
        try {
            sink->flush();
        } catch (...) {
        }
    }
}

Logger::Logger(QString subsystem, QString category)
    : Logger(LogSystem::shared(), std::move(subsystem), std::move(category))
{
}

Logger::Logger(LogSystem& system, QString subsystem, QString category)
    : m_system(&system)
    , m_subsystem(std::move(subsystem))
    , m_category(std::move(category))
{
}

void Logger::log(Level level, SourceLocation location, QString text) const
{
    m_system->log(level, m_subsystem, m_category, std::move(location), std::move(text));
}

} // namespace tessra::logging
