#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <QMetaObject>

#include <chrono>
#include <functional>
#include <memory>

namespace tessra::testing {

// Runs the Qt event loop until `done` holds or the timeout passes; returns
// whether `done` held. Tests use it instead of sleeping.
inline bool processEventsUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Runs the event loop until every call queued to the application before this
// one has run: queued calls run in the order they were queued. Run right after
// an event, it proves that the event queued nothing (an alert, a signal) the
// test looks for, where waiting a while would prove nothing on a busy machine.
inline bool processQueuedCalls(std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto reached = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(QCoreApplication::instance(), [reached] { *reached = true; }, Qt::QueuedConnection);
    return processEventsUntil([reached] { return *reached; }, timeout);
}

// Runs the event loop until `client` (a REST client) has no request on its
// way and what their answers queued to the application has run, also for
// requests those answers sent in turn. Proves that an event sent nothing, or
// that a late answer changed nothing, without waiting a while.
template <class Client>
bool processRequestsOf(const Client& client, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    QDeadlineTimer deadline(timeout);
    do {
        if (!processEventsUntil([&client] { return !client.hasRequestsOnTheirWay(); },
                std::chrono::milliseconds(deadline.remainingTime()))
            || !processQueuedCalls(std::chrono::milliseconds(deadline.remainingTime()))) {
            return false;
        }
    } while (client.hasRequestsOnTheirWay());
    return true;
}

} // namespace tessra::testing
