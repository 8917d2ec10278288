#pragma once

#include <QString>

namespace tessra::foundation {

// Label of the queue whose task the calling thread runs: the innermost queue
// when tasks were submitted synchronously into each other, "main" on the main
// thread outside any other queue, and an empty string on a thread that belongs
// to no queue. Log lines print it.
QString currentQueueLabel();

// Whether the caller runs on the thread of the application's event loop.
bool isMainThread();

} // namespace tessra::foundation
