#pragma once

#include <QString>
#include <QtGlobal>

#include <sys/types.h>

#include <optional>
#include <vector>

namespace tessra::system {

// One running process as /proc shows it: its id and its command line, the
// arguments joined by blanks (the kernel separates them with NULs).
struct RunningProcess {
    pid_t pid = 0;
    QString commandLine;
    uid_t ownerUid = 0; // the owner of its /proc folder: its effective user
};

// Every process of `procRoot` ("/proc") whose command line could be read, by
// ascending id. Kernel threads and zombies have an empty command line. A
// process that ends while the list is read is left out; an unreadable
// `procRoot` gives an empty list.
std::vector<RunningProcess> runningProcesses(const QString& procRoot = QStringLiteral("/proc"));
// One process by its id; none when it has ended or cannot be read.
std::optional<RunningProcess> runningProcess(pid_t pid, const QString& procRoot = QStringLiteral("/proc"));

// The ids of the processes whose command line contains `text` as a plain,
// case-sensitive substring (no pattern); an empty text matches every process.
std::vector<pid_t> processIdsWithCommandLineContaining(
    const QString& text, const QString& procRoot = QStringLiteral("/proc"));

// The processes that hold a TCP socket listening on `port` (IPv4 or IPv6, any
// address), from `procRoot`/net/tcp, tcp6 and the processes' descriptors.
// Only processes whose descriptors we may read are found: the socket inodes
// that no readable process holds are counted in `unownedSockets`.
struct PortListeners {
    std::vector<pid_t> pids;
    int unownedSockets = 0;
    bool empty() const { return pids.empty() && unownedSockets == 0; }
};
PortListeners tcpListenersOnPort(quint16 port, const QString& procRoot = QStringLiteral("/proc"));

// True once `pid` has ended: gone from `procRoot`, or a zombie.
bool processHasEnded(pid_t pid, const QString& procRoot = QStringLiteral("/proc"));

} // namespace tessra::system
