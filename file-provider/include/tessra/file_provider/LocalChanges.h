#pragma once

#include <tessra/foundation/Clock.h>

#include <QDateTime>
#include <QHash>
#include <QString>

#include <chrono>
#include <deque>
#include <mutex>

namespace tessra::file_provider {

// The changes this computer made on the service lately, so that the change
// enumeration can tell its own events (which the replica already has) from
// the same user's changes made on another computer. The write entry points
// record each request the service took: the node and when it was sent and
// answered. An event is this computer's own only when it names such a node
// and the service performed it within that request's time (give or take
// `clockSkew`), and each request accounts for one event at most: any other
// change of the node, made elsewhere before or after, is applied.
class LocalChanges {
public:
    static constexpr std::chrono::hours defaultRetention { 1 };
    // How far the service's clock may stand from this computer's.
    static constexpr std::chrono::seconds clockSkew { 2 };

    explicit LocalChanges(foundation::Clock& clock = foundation::defaultClock(),
        std::chrono::milliseconds retention = defaultRetention);

    // A request about the node, sent at `sentAt`, answered now.
    void record(const QString& nodeIdentifier, const QDateTime& sentAt);
    // A request about a known node on its way: its event may be read before
    // its answer comes. `end` closes its time, or forgets it when the
    // service did not take it.
    quint64 begin(const QString& nodeIdentifier);
    void end(const QString& nodeIdentifier, quint64 request, bool taken);
    // Whether the event the service performed at `performedAt` is one of
    // this computer's recorded requests; that request is then spent.
    bool takeOwnChange(const QString& nodeIdentifier, const QDateTime& performedAt);
    // The requests not spent and not past the retention.
    std::size_t size();

private:
    struct Request {
        qint64 sentMs = 0;
        qint64 answeredMs = 0;
        quint64 serial = 0;
    };
    // Drops what is past the retention: only the expired ones are visited.
    void prune(foundation::Clock::TimePoint now);

    foundation::Clock& m_clock;
    std::chrono::milliseconds m_retention;
    std::mutex m_mutex;
    QMultiHash<QString, Request> m_requests;
    // The same requests in the order they were recorded, for the pruning.
    struct Recorded {
        foundation::Clock::TimePoint at;
        QString node;
        quint64 serial = 0;
    };
    std::deque<Recorded> m_order;
    quint64 m_nextSerial = 0;
};

} // namespace tessra::file_provider
