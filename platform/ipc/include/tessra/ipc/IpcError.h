#pragma once

#include <QString>

#include <utility>
#include <variant>

namespace tessra::ipc {

enum class IpcErrorKind {
    InvalidArgument, // bad input from our caller: empty name, a value the bus cannot carry
    NotConnected, // no bus connection
    NameTaken, // the well-known name belongs to another connection
    NoSuchService, // nobody owns the name asked for
    AccessDenied, // the peer runs as another user, or refused us
    Timeout, // no answer in time
    MalformedMessage, // a message of the wrong signature or content
    RemoteError, // the peer answered with a bus error
};

QString toString(IpcErrorKind kind);

// What failed (`operation`, e.g. "post" or a method name) and why.
struct IpcError {
    IpcErrorKind kind;
    QString operation;
    QString detail;
    QString busErrorName; // the D-Bus error name, when the bus gave one

    // "<operation> failed: <kind>[: detail]"
    QString description() const;
};

struct IpcDone { };

template <typename T> class IpcResult {
public:
    IpcResult(T value)
        : content_(std::move(value))
    {
    }
    IpcResult(IpcError error)
        : content_(std::move(error))
    {
    }

    bool ok() const { return std::holds_alternative<T>(content_); }
    explicit operator bool() const { return ok(); }
    const T& value() const { return std::get<T>(content_); }
    const IpcError& error() const { return std::get<IpcError>(content_); }

private:
    std::variant<T, IpcError> content_;
};

using IpcStatus = IpcResult<IpcDone>;

} // namespace tessra::ipc
