/*
 * Finds the label a log line carries for its thread. The first non-empty answer wins: the label
 * set on the thread, the installed provider, the QThread's object name, "main" for the
 * application's thread, and last the system's thread id. Labels are per thread, while the provider
 * is shared by the process and guarded by a mutex.
 */
#include "tessra/logging/ThreadLabel.h"

#include <QCoreApplication>
#include <QThread>

#include <memory>
#include <mutex>
#include <unistd.h>

namespace tessra::logging {
namespace {

// Empty means no label is set, so setting an empty label brings the fallbacks back.
thread_local QString t_label;

std::mutex& providerMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Held by shared pointer so that it is called outside the lock: a provider may log.
std::shared_ptr<const ThreadLabelProvider>& provider()
{
    static std::shared_ptr<const ThreadLabelProvider> installed;
    return installed;
}

} // namespace

QString currentThreadLabel()
{
    if (!t_label.isEmpty())
        return t_label;
    std::shared_ptr<const ThreadLabelProvider> installed;
    {
        const std::lock_guard lock(providerMutex());
        installed = provider();
    }
    if (installed) {
        QString provided = (*installed)();
        if (!provided.isEmpty())
            return provided;
    }
    QThread* const thread = QThread::currentThread();
    if (!thread->objectName().isEmpty())
        return thread->objectName();
    const QCoreApplication* const application = QCoreApplication::instance();
    if (application && application->thread() == thread)
        return QStringLiteral("main");
    // A thread keeps its id: asked once, not by a system call per line.
    static thread_local const pid_t id = gettid();
    return QStringLiteral("thread-") + QString::number(id);
}

void setCurrentThreadLabel(const QString& label)
{
    t_label = label;
}

// Saving the outer label lets scopes nest. The object must end on the thread that made it, because
// both ends work on that thread's own t_label.
ScopedThreadLabel::ScopedThreadLabel(const QString& label)
    : m_previous(t_label)
{
    t_label = label;
}

ScopedThreadLabel::~ScopedThreadLabel()
{
    t_label = m_previous;
}

void setThreadLabelProvider(ThreadLabelProvider newProvider)
{
    // An empty function becomes a null pointer, because currentThreadLabel tests only the pointer
    // and calling an empty std::function throws.
    auto installed = newProvider ? std::make_shared<const ThreadLabelProvider>(std::move(newProvider)) : nullptr;
    const std::lock_guard lock(providerMutex());
    provider() = std::move(installed);
}

} // namespace tessra::logging
