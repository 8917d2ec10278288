#pragma once

#include <QString>

#include <sys/types.h>
#include <vector>

namespace tessra::system {

// One running process as /proc shows it: its id and its command line, the
// arguments joined by blanks (the kernel separates them with NULs).
struct RunningProcess {
    pid_t pid = 0;
    QString commandLine;
};

// Every process of `procRoot` ("/proc") whose command line could be read, by
// ascending id. Kernel threads and zombies have an empty command line. A
// process that ends while the list is read is left out; an unreadable
// `procRoot` gives an empty list.
std::vector<RunningProcess> runningProcesses(const QString& procRoot = QStringLiteral("/proc"));

// The ids of the processes whose command line contains `text` as a plain,
// case-sensitive substring (no pattern); an empty text matches every process.
std::vector<pid_t> processIdsWithCommandLineContaining(
    const QString& text, const QString& procRoot = QStringLiteral("/proc"));

} // namespace tessra::system
