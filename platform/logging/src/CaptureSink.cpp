/*
 * Keeps the delivered messages in a growing list and answers queries on it. One mutex guards the
 * list, because consume() runs on the delivery thread while tests read from their own. Readers get
 * copies, which later deliveries do not change.
 */
#include "tessra/logging/CaptureSink.h"

#include <algorithm>

namespace tessra::logging {

CaptureSink::CaptureSink(Level threshold)
    : Sink(threshold)
{
}

std::vector<LogMessage> CaptureSink::messages() const
{
    const std::lock_guard lock(m_mutex);
    return m_messages;
}

std::vector<LogMessage> CaptureSink::messages(Level level) const
{
    const std::lock_guard lock(m_mutex);
    std::vector<LogMessage> selected;
    std::copy_if(m_messages.begin(), m_messages.end(), std::back_inserter(selected),
        [level](const LogMessage& message) { return message.level == level; });
    return selected;
}

int CaptureSink::count(Level level, const QString& text) const
{
    const std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count_if(m_messages.begin(), m_messages.end(),
        [&](const LogMessage& message) { return message.level == level && message.text == text; }));
}

// Takes no lock itself: messages(level) locks m_mutex, and a std::mutex must not be locked twice
// by one thread.
QStringList CaptureSink::texts(Level level) const
{
    QStringList result;
    for (const auto& message : messages(level))
        result << message.text;
    return result;
}

void CaptureSink::clear()
{
    const std::lock_guard lock(m_mutex);
    m_messages.clear();
}

void CaptureSink::consume(const LogMessage& message)
{
    const std::lock_guard lock(m_mutex);
    m_messages.push_back(message);
}

} // namespace tessra::logging
