/*
 * Remembers when this side sent requests for a node, so that an event arriving later can be
 * recognised as the result of one of them. A finished request is stored in one step, while a
 * running one is opened and later closed or dropped by its serial. Matching an event consumes the
 * request. One mutex guards the map searched by node and the queue used for expiry, and the serial
 * links their entries.
 */
#include "tessra/file_provider/LocalChanges.h"

#include <limits>

namespace tessra::file_provider {

LocalChanges::LocalChanges(foundation::Clock& clock, std::chrono::milliseconds retention)
    : m_clock(clock)
    , m_retention(retention)
{
}

void LocalChanges::record(const QString& nodeIdentifier, const QDateTime& sentAt)
{
    // Expiry uses monotonic time, so setting the wall clock neither ages nor revives an entry;
    // wall time serves only for comparison with events.
    const auto now = m_clock.monotonicNow();
    const qint64 answeredMs
        = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now().time_since_epoch()).count();
    // A sent time after the answer is cut back to it, so the window is never inverted; an invalid
    // one leaves just the answer's instant.
    const qint64 sentMs = sentAt.isValid() ? std::min(sentAt.toMSecsSinceEpoch(), answeredMs) : answeredMs;
    std::lock_guard lock(m_mutex);
    prune(now);
    const quint64 serial = ++m_nextSerial;
    m_requests.insert(nodeIdentifier, Request { sentMs, answeredMs, serial });
    m_order.push_back(Recorded { now, nodeIdentifier, serial });
}

quint64 LocalChanges::begin(const QString& nodeIdentifier)
{
    const auto now = m_clock.monotonicNow();
    const qint64 sentMs
        = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now().time_since_epoch()).count();
    std::lock_guard lock(m_mutex);
    prune(now);
    const quint64 serial = ++m_nextSerial;
    // The request is still open, so its end lies far in the future; half the maximum leaves room
    // to add the skew without overflow.
    m_requests.insert(nodeIdentifier, Request { sentMs, std::numeric_limits<qint64>::max() / 2, serial });
    m_order.push_back(Recorded { now, nodeIdentifier, serial });
    return serial;
}

void LocalChanges::end(const QString& nodeIdentifier, quint64 request, bool taken)
{
    const qint64 answeredMs
        = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now().time_since_epoch()).count();
    std::lock_guard lock(m_mutex);
    // If the request has already expired or been consumed, nothing matches and the call has no
    // effect.
    for (auto it = m_requests.find(nodeIdentifier); it != m_requests.end() && it.key() == nodeIdentifier; ++it) {
        if (it.value().serial != request)
            continue;
        if (taken)
            it.value().answeredMs = answeredMs;
        else
            m_requests.erase(it);
        return;
    }
}

bool LocalChanges::takeOwnChange(const QString& nodeIdentifier, const QDateTime& performedAt)
{
    if (!performedAt.isValid())
        return false;
    const qint64 performedMs = performedAt.toMSecsSinceEpoch();
    const qint64 skew = std::chrono::duration_cast<std::chrono::milliseconds>(clockSkew).count();
    std::lock_guard lock(m_mutex);
    prune(m_clock.monotonicNow());
    // The earliest request whose time holds the event: events come oldest first.
    auto best = m_requests.end();
    for (auto it = m_requests.find(nodeIdentifier); it != m_requests.end() && it.key() == nodeIdentifier; ++it) {
        const Request& request = it.value();
        // With a window of 10000 to 12000 and a skew of 500, events from 9500 to 12500 match, both
        // ends included.
        if (performedMs < request.sentMs - skew || performedMs > request.answeredMs + skew)
            continue;
        if (best == m_requests.end() || request.serial < best.value().serial)
            best = it;
    }
    if (best == m_requests.end())
        return false;
    // One request accounts for one event. Its entry in m_order stays behind, and prune() later
    // drops it without finding a partner.
    m_requests.erase(best);
    return true;
}

std::size_t LocalChanges::size()
{
    std::lock_guard lock(m_mutex);
    prune(m_clock.monotonicNow());
    return std::size_t(m_requests.size());
}

void LocalChanges::prune(foundation::Clock::TimePoint now)
{
    while (!m_order.empty() && now - m_order.front().at > m_retention) {
        // This is a reference into the queue, so the entry may be popped only after the search is
        // done with it.
        const Recorded& oldest = m_order.front();
        for (auto it = m_requests.find(oldest.node); it != m_requests.end() && it.key() == oldest.node; ++it) {
            if (it.value().serial == oldest.serial) {
                m_requests.erase(it);
                break;
            }
        }
        m_order.pop_front();
    }
}

} // namespace tessra::file_provider
