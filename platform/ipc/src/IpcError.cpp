/*
 * Turns an IpcError into readable text, joining the operation, the wording for its kind and, if
 * there is one, the detail.
 */
#include "tessra/ipc/IpcError.h"

namespace tessra::ipc {

QString toString(IpcErrorKind kind)
{
    switch (kind) {
    case IpcErrorKind::InvalidArgument:
        return QStringLiteral("invalid argument");
    case IpcErrorKind::NotConnected:
        return QStringLiteral("not connected to the bus");
    case IpcErrorKind::NameTaken:
        return QStringLiteral("the name is owned by another connection");
    case IpcErrorKind::NoSuchService:
        return QStringLiteral("no such service on the bus");
    case IpcErrorKind::AccessDenied:
        return QStringLiteral("access denied");
    case IpcErrorKind::Timeout:
        return QStringLiteral("timed out");
    case IpcErrorKind::MalformedMessage:
        return QStringLiteral("malformed message");
    case IpcErrorKind::RemoteError:
        return QStringLiteral("the peer reported an error");
    }
    // Reached only by a value that matches none of the cases above.
    return QStringLiteral("unknown error");
}

QString IpcError::description() const
{
    // The operation "post" with InvalidArgument and the detail "empty notification name" gives
    // "post failed: invalid argument: empty notification name".
    QString text = QStringLiteral("%1 failed: %2").arg(operation, toString(kind));
    if (!detail.isEmpty()) {
        text += QStringLiteral(": ") + detail;
    }
    return text;
}

} // namespace tessra::ipc
