/*
 * Reads processes and TCP listeners from a proc file system whose root is passed in.
 * runningProcesses() walks the numeric folders and builds each entry with runningProcess(); the
 * command-line search filters that list. tcpListenersOnPort() collects socket inodes from the
 * network tables first, then looks for them among the open descriptors of the processes. Nothing
 * is cached, and a process may end between two reads, so entries that can't be read are left out
 * without an error.
 */
#include "tessra/system/ProcessList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

#include <sys/stat.h>

namespace tessra::system {
namespace {

// At most this much of a command line is read: enough for any path we look for.
constexpr qint64 maxCommandLineBytes = 1 << 20;

bool isProcessId(const QString& name, pid_t& pid)
{
    bool ok = false;
    const qlonglong value = name.toLongLong(&ok);
    // "12" passes, while "self", "0" and "-3" fail. The plus needs its own check because
    // toLongLong() accepts "+12". An empty name already fails on `ok`, before front() is reached.
    if (!ok || value <= 0 || name.front() == QLatin1Char('+')) {
        return false;
    }
    pid = static_cast<pid_t>(value);
    return true;
}

} // namespace

std::optional<RunningProcess> runningProcess(pid_t pid, const QString& procRoot)
{
    if (pid <= 0) {
        return std::nullopt;
    }
    const QString folder = procRoot + QLatin1Char('/') + QString::number(pid);
    QFile file(folder + QStringLiteral("/cmdline"));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt; // ended meanwhile
    }
    QByteArray bytes = file.read(maxCommandLineBytes);
    // Arguments are separated and ended by NUL: "ls\0-l\0" becomes "ls -l". The trailing ones go
    // first, or they would turn into blanks. A process with an empty command line, such as a
    // kernel thread, is still returned.
    while (bytes.endsWith('\0')) {
        bytes.chop(1);
    }
    bytes.replace('\0', ' ');
    struct stat info {};
    // The owner of the process's folder supplies its user id.
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0) {
        return std::nullopt;
    }
    return RunningProcess { pid, QString::fromLocal8Bit(bytes), info.st_uid };
}

std::vector<RunningProcess> runningProcesses(const QString& procRoot)
{
    std::vector<RunningProcess> processes;
    const QStringList entries = QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        pid_t pid = 0;
        if (!isProcessId(entry, pid)) {
            continue;
        }
        if (std::optional<RunningProcess> process = runningProcess(pid, procRoot)) {
            processes.push_back(std::move(*process));
        }
    }
    // The folder listing is ordered by name, which puts 10 before 9.
    std::sort(processes.begin(), processes.end(),
        [](const RunningProcess& a, const RunningProcess& b) { return a.pid < b.pid; });
    return processes;
}

std::vector<pid_t> processIdsWithCommandLineContaining(const QString& text, const QString& procRoot)
{
    std::vector<pid_t> ids;
    for (const RunningProcess& process : runningProcesses(procRoot)) {
        // An empty text matches every process, and the calling process is not excluded.
        if (process.commandLine.contains(text, Qt::CaseSensitive)) {
            ids.push_back(process.pid);
        }
    }
    return ids;
}

namespace {

// The inodes of the listening sockets on `port` in one /proc/net table, whose
// lines read "sl local_address rem_address st ... inode": addresses as hex
// "ADDR:PORT", state 0A for LISTEN.
void addListeningInodes(const QString& tablePath, quint16 port, QSet<QString>& inodes)
{
    QFile file(tablePath);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    file.readLine(); // the heading
    while (!file.atEnd()) {
        const QList<QByteArray> fields = file.readLine().simplified().split(' ');
        if (fields.size() < 10 || fields.at(3) != "0A") {
            continue;
        }
        const QByteArray& local = fields.at(1);
        const qsizetype colon = local.lastIndexOf(':');
        bool ok = false;
        // For "0100007F:1F90" the last colon is at index 8, and 1F90 read as hex is port 8080. An
        // inode of 0 names no socket and is skipped below.
        const uint localPort = local.mid(colon + 1).toUInt(&ok, 16);
        if (colon > 0 && ok && localPort == port && fields.at(9) != "0") {
            inodes.insert(QString::fromLatin1(fields.at(9)));
        }
    }
}

} // namespace

PortListeners tcpListenersOnPort(quint16 port, const QString& procRoot)
{
    QSet<QString> inodes;
    addListeningInodes(procRoot + QStringLiteral("/net/tcp"), port, inodes);
    addListeningInodes(procRoot + QStringLiteral("/net/tcp6"), port, inodes);
    PortListeners listeners;
    if (inodes.isEmpty()) {
        return listeners;
    }
    QSet<QString> found;
    for (const QString& entry : QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        pid_t pid = 0;
        if (!isProcessId(entry, pid)) {
            continue;
        }
        const QString fdFolder = procRoot + QLatin1Char('/') + entry + QStringLiteral("/fd");
        bool holds = false;
        // QDir counts sockets as system entries; without QDir::System their descriptors would be
        // missing from the list.
        for (const QString& fd : QDir(fdFolder).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
            const QString target = QFileInfo(fdFolder + QLatin1Char('/') + fd).symLinkTarget();
            // Qt returns the target as an absolute path, with the descriptor folder in front of
            // "socket:[12345]", so only the last component is compared.
            const QString name = target.section(QLatin1Char('/'), -1);
            if (name.startsWith(QLatin1String("socket:[")) && name.endsWith(QLatin1Char(']'))) {
                // "socket:[12345]" has 14 characters: skipping 8 and taking 14 - 9 = 5 leaves
                // 12345.
                const QString inode = name.mid(8, name.size() - 9);
                if (inodes.contains(inode)) {
                    // Processes can share a socket after a fork: each of them is listed, but the
                    // set counts the inode once.
                    found.insert(inode);
                    holds = true;
                }
            }
        }
        if (holds) {
            listeners.pids.push_back(pid);
        }
    }
    // Sockets whose holder was not seen, for instance because another user's descriptors can't be
    // read: 3 inodes with 2 found gives 1.
    listeners.unownedSockets = static_cast<int>(inodes.size() - found.size());
    return listeners;
}

bool processHasEnded(pid_t pid, const QString& procRoot)
{
    QFile file(procRoot + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/stat"));
    if (!file.open(QIODevice::ReadOnly)) {
        return true;
    }
    // "pid (name) S ...": the name may hold blanks and parentheses.
    const QByteArray line = file.readAll();
    const qsizetype close = line.lastIndexOf(')');
    // The state letter stands two places after the last parenthesis: "42 (a) b) Z 1" gives Z. A
    // zombie counts as ended, and so does a line without a parenthesis, such as an empty read.
    return close < 0 || line.mid(close + 2, 1) == "Z";
}

} // namespace tessra::system
