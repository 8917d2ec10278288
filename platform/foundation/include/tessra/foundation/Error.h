#pragma once

#include <tessra/foundation/Value.h>

#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace tessra::foundation {

// An error as every layer passes it on: a domain, a code within it, user
// information, and an optional underlying error. Immutable value type.
class Error {
public:
    // The user-info key whose string is the localized description.
    static inline const QString localizedDescriptionKey = QStringLiteral("NSLocalizedDescription");

    Error(QString domain, qint64 code, Dictionary userInfo = {});
    // Shorthand for an error whose user info holds only its description.
    static Error withDescription(QString domain, qint64 code, const QString& localizedDescription);

    const QString& domain() const { return domain_; }
    qint64 code() const { return code_; }
    const Dictionary& userInfo() const { return userInfo_; }

    // The string under localizedDescriptionKey when there is one, otherwise
    // "The operation couldn’t be completed. (<domain> error <code>.)".
    QString localizedDescription() const;
    // "Error Domain=<domain> Code=<code> \"<description>\" UserInfo={...}"
    QString description() const;

    const Error* underlyingError() const { return underlying_.get(); }
    Error withUnderlyingError(const Error& underlying) const;

    // Same domain, code and user info (the underlying error is not compared).
    bool operator==(const Error& other) const;

private:
    QString domain_;
    qint64 code_;
    Dictionary userInfo_;
    std::shared_ptr<const Error> underlying_;
};

// A value or the error that prevented it, for layers that return errors as
// values.
template <class T> class Result {
public:
    Result(T value)
        : storage_(std::in_place_index<0>, std::move(value))
    {
    }
    Result(Error error)
        : storage_(std::in_place_index<1>, std::move(error))
    {
    }

    bool ok() const { return storage_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Preconditions: ok() for value(), !ok() for error().
    const T& value() const& { return std::get<0>(storage_); }
    T& value() & { return std::get<0>(storage_); }
    T&& value() && { return std::get<0>(std::move(storage_)); }
    const T& operator*() const& { return value(); }
    const T* operator->() const { return &value(); }
    const Error& error() const { return std::get<1>(storage_); }

    T valueOr(T fallback) const { return ok() ? value() : std::move(fallback); }

private:
    std::variant<T, Error> storage_;
};

template <> class Result<void> {
public:
    Result() = default;
    Result(Error error)
        : error_(std::move(error))
    {
    }

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    // Precondition: !ok().
    const Error& error() const { return *error_; }

private:
    std::optional<Error> error_;
};

} // namespace tessra::foundation
