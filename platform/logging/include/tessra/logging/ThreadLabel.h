#pragma once

#include <QString>

#include <functional>

namespace tessra::logging {

// The label each message carries for the queue or thread that logged it.
//
// Resolution order on the logging thread:
//   1. the label set with setCurrentThreadLabel() on this thread (a queue sets
//      its label while it runs a block, see ScopedThreadLabel);
//   2. the installed provider, when it returns a non-empty label;
//   3. the QThread's object name, when set;
//   4. "main" on the application's main thread, else "thread-<id>".
QString currentThreadLabel();

// Sets (or, with an empty string, clears) the label of the calling thread.
void setCurrentThreadLabel(const QString& label);

// Sets the calling thread's label for a scope and restores the previous one.
class ScopedThreadLabel {
public:
    explicit ScopedThreadLabel(const QString& label);
    ~ScopedThreadLabel();
    ScopedThreadLabel(const ScopedThreadLabel&) = delete;
    ScopedThreadLabel& operator=(const ScopedThreadLabel&) = delete;

private:
    QString m_previous;
};

// Process-wide hook consulted after the per-thread label; an empty function
// removes it. Called on the logging thread, so it must be thread-safe.
using ThreadLabelProvider = std::function<QString()>;
void setThreadLabelProvider(ThreadLabelProvider provider);

} // namespace tessra::logging
