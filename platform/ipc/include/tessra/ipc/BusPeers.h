#pragma once

#include "tessra/ipc/IpcError.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

namespace tessra::ipc {

// Questions to the bus daemon about other connections, asked without
// blocking. Each callback runs once in the thread of `context`, unless
// `context` is destroyed first.
namespace BusPeers {

// The unique name (":1.42") owning a well-known name; NoSuchService when none.
void queryNameOwner(const QDBusConnection& connection, const QString& name, QObject* context,
    std::function<void(const IpcResult<QString>&)> done, std::chrono::milliseconds timeout = std::chrono::seconds(25));

// The user id of the process behind a bus name (org.freedesktop.DBus.GetConnectionUnixUser).
void queryUnixUser(const QDBusConnection& connection, const QString& name, QObject* context,
    std::function<void(const IpcResult<uint>&)> done, std::chrono::milliseconds timeout = std::chrono::seconds(25));

// The user id of this process.
uint currentUid();

// Whether a connection running as `uid` owns `name` now. Unlike the queries
// above it waits for the bus daemon (at most `timeout`); no answer counts as
// no owner. For presence checks that callers need at once.
bool isNameOwnedByUser(const QDBusConnection& connection, const QString& name, uint uid = currentUid(),
    std::chrono::milliseconds timeout = std::chrono::seconds(2));

// A bus error as an error value of `operation`.
IpcError errorFromBus(const QString& operation, const QDBusError& error);

} // namespace BusPeers

} // namespace tessra::ipc
