#pragma once

#include <QString>

#include <vector>

namespace tessra::foundation::detail {

// What a queue shows to the code running on it: its label, and its identity for
// the "am I already on this queue" test of a synchronous submission.
struct QueueIdentity {
    QString label;
};

using QueueStack = std::vector<const QueueIdentity*>;

// The queues whose tasks the current thread is running, innermost last. A task
// submitted synchronously inherits the stack of the thread that waits for it:
// that thread is blocked, so its queues are held by the waiting task.
QueueStack& currentQueueStack();

bool isOnQueue(const QueueIdentity& queue);

// Replaces the current stack by `inherited` plus `queue` for its lifetime.
class QueueScope {
public:
    QueueScope(QueueStack inherited, const QueueIdentity* queue);
    explicit QueueScope(const QueueIdentity* queue);
    ~QueueScope();
    QueueScope(const QueueScope&) = delete;
    QueueScope& operator=(const QueueScope&) = delete;

private:
    QueueStack saved_;
};

} // namespace tessra::foundation::detail
