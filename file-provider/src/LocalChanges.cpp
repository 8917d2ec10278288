#include "tessra/file_provider/LocalChanges.h"

namespace tessra::file_provider {

LocalChanges::LocalChanges(foundation::Clock& clock, std::chrono::milliseconds retention)
    : m_clock(clock)
    , m_retention(retention)
{
}

void LocalChanges::record(const QString& nodeIdentifier)
{
    const auto now = m_clock.monotonicNow();
    std::lock_guard lock(m_mutex);
    prune(now);
    m_changed.insert(nodeIdentifier, now);
}

bool LocalChanges::madeHere(const QString& nodeIdentifier) const
{
    const auto now = m_clock.monotonicNow();
    std::lock_guard lock(m_mutex);
    prune(now);
    return m_changed.contains(nodeIdentifier);
}

void LocalChanges::prune(foundation::Clock::TimePoint now) const
{
    for (auto it = m_changed.begin(); it != m_changed.end();) {
        if (now - it.value() > m_retention) {
            it = m_changed.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace tessra::file_provider
