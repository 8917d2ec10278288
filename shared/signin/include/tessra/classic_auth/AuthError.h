#pragma once

#include "tessra/classic_auth/BackendClient.h"

#include <tessra/foundation/Error.h>

#include <QString>

namespace tessra::classic_auth {

// The failure of a sign-in as the screens show it.
class AuthError {
public:
    // In declaration order; the first three carry a text.
    enum class Kind {
        onetimeTokenRequired, // payload: the token type (the service's code)
        setupTwoStepVerification, // payload: a message
        unkwown, // payload: a message
        cancel,
        invalidAccountOrPassword,
        invalidOnetimeToken,
        invalidResourceOwner,
        overlappedEmail,
    };

    static AuthError onetimeTokenRequired(QString tokenType)
    {
        return { Kind::onetimeTokenRequired, std::move(tokenType) };
    }
    static AuthError setupTwoStepVerification(QString message)
    {
        return { Kind::setupTwoStepVerification, std::move(message) };
    }
    static AuthError unkwown(QString message) { return { Kind::unkwown, std::move(message) }; }
    static AuthError of(Kind kind) { return { kind, {} }; }

    // The backend library's error, by the first test that applies: outside
    // the service's domain; overlapped e-mail; no service code; one-time
    // token required; then the codes.
    static AuthError fromBackendError(const foundation::Error& error, const BackendErrorTraits& traits);

    Kind kind() const { return kind_; }
    // The token type, or the message, of the cases that carry one.
    const QString& payload() const { return payload_; }
    QString description() const;

    bool operator==(const AuthError& other) const = default;

private:
    AuthError(Kind kind, QString payload)
        : kind_(kind)
        , payload_(std::move(payload))
    {
    }

    Kind kind_;
    QString payload_;
};

// The failure of a request for a new one-time token.
struct PublishOnetimeTokenError {
    enum class Kind { alert, cancel };
    Kind kind;
    QString message; // alert only; may be empty

    bool operator==(const PublishOnetimeTokenError& other) const = default;
};

} // namespace tessra::classic_auth
