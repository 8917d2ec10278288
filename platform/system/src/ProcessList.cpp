#include "tessra/system/ProcessList.h"

#include <QDir>
#include <QFile>

#include <algorithm>

namespace tessra::system {
namespace {

// At most this much of a command line is read: enough for any path we look for.
constexpr qint64 maxCommandLineBytes = 1 << 20;

bool isProcessId(const QString& name, pid_t& pid)
{
    bool ok = false;
    const qlonglong value = name.toLongLong(&ok);
    if (!ok || value <= 0 || name.front() == QLatin1Char('+')) {
        return false;
    }
    pid = static_cast<pid_t>(value);
    return true;
}

} // namespace

std::vector<RunningProcess> runningProcesses(const QString& procRoot)
{
    std::vector<RunningProcess> processes;
    const QStringList entries = QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        pid_t pid = 0;
        if (!isProcessId(entry, pid)) {
            continue;
        }
        QFile file(procRoot + QLatin1Char('/') + entry + QStringLiteral("/cmdline"));
        if (!file.open(QIODevice::ReadOnly)) {
            continue; // ended meanwhile
        }
        QByteArray bytes = file.read(maxCommandLineBytes);
        while (bytes.endsWith('\0')) {
            bytes.chop(1);
        }
        bytes.replace('\0', ' ');
        processes.push_back({ pid, QString::fromLocal8Bit(bytes) });
    }
    std::sort(processes.begin(), processes.end(),
        [](const RunningProcess& a, const RunningProcess& b) { return a.pid < b.pid; });
    return processes;
}

std::vector<pid_t> processIdsWithCommandLineContaining(const QString& text, const QString& procRoot)
{
    std::vector<pid_t> ids;
    for (const RunningProcess& process : runningProcesses(procRoot)) {
        if (process.commandLine.contains(text, Qt::CaseSensitive)) {
            ids.push_back(process.pid);
        }
    }
    return ids;
}

} // namespace tessra::system
