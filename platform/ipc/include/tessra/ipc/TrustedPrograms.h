#pragma once

#include "tessra/ipc/IpcError.h"

#include <QDBusConnection>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace tessra::ipc {

// Programs told apart by their executable, the file the kernel names for a
// process (/proc/<pid>/exe): a caller can take any free bus name and any
// argv, but not another program's executable. Paths are kept resolved.
class TrustedPrograms {
public:
    TrustedPrograms() = default;

    // The programs of `names` in the folder this program runs from: the suite
    // installs (and the build puts) its programs side by side.
    static TrustedPrograms besideThisProgram(const QStringList& names);

    // Also trusts the executable at `path` (links resolved; a missing file adds nothing).
    TrustedPrograms& add(const QString& path);
    bool contains(const QString& executable) const;
    bool isEmpty() const { return executables_.isEmpty(); }
    QStringList executables() const { return QStringList(executables_.begin(), executables_.end()); }

    // The executable of this process.
    static QString ownExecutable();
    // The executable of process `pid`; empty when it cannot be read.
    static QString executableOfProcess(uint pid);

private:
    QSet<QString> executables_;
};

// Which executable runs behind the bus name `name`: the process id from the bus
// daemon, that process's executable, then a check that the connection is
// still there, so that the id was not reused by another process meanwhile.
// AccessDenied when the executable cannot be read. The callback runs once in
// the thread of `context`.
void queryExecutable(const QDBusConnection& connection, const QString& name, QObject* context,
    std::function<void(const IpcResult<QString>&)> done, std::chrono::milliseconds timeout = std::chrono::seconds(25));

// The same for presence checks that must answer at once: waits for the bus
// daemon (at most `timeout` a question). The name is first resolved to its
// owner's unique name, so the three answers are about one connection.
// NoSuchService when nobody owns the name.
IpcResult<QString> executableOwningName(const QDBusConnection& connection, const QString& name,
    std::chrono::milliseconds timeout = std::chrono::seconds(2));

} // namespace tessra::ipc
