/*
 * Answers where the calling thread is running: on which queue, or on the main thread. A QueueScope
 * installs a stack for the length of a task and restores the former one at its end, while the
 * query functions only read it.
 */
#include "QueueContext.h"

#include "tessra/foundation/QueueLabel.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

namespace tessra::foundation {

namespace detail {

QueueStack& currentQueueStack()
{
    thread_local QueueStack stack;
    return stack;
}

bool isOnQueue(const QueueIdentity& queue)
{
    const auto& stack = currentQueueStack();
    // Compares addresses, so two queues with equal labels stay distinct.
    return std::find(stack.begin(), stack.end(), &queue) != stack.end();
}

QueueScope::QueueScope(QueueStack inherited, const QueueIdentity* queue)
    : saved_(std::move(currentQueueStack()))
{
    inherited.push_back(queue);
    currentQueueStack() = std::move(inherited);
}

// The stack is copied into the parameter before the other constructor moves the original into
// saved_.
QueueScope::QueueScope(const QueueIdentity* queue)
    : QueueScope(currentQueueStack(), queue)
{
}

QueueScope::~QueueScope()
{
    currentQueueStack() = std::move(saved_);
}

} // namespace detail

bool isMainThread()
{
    // Without an application object, no thread counts as the main one.
    const auto* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

QString currentQueueLabel()
{
    const auto& stack = detail::currentQueueStack();
    if (!stack.empty()) {
        return stack.back()->label;
    }
    return isMainThread() ? QStringLiteral("main") : QString();
}

} // namespace tessra::foundation
