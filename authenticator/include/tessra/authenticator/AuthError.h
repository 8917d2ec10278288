#pragma once

#include <tessra/classic_auth/AuthError.h>
#include <tessra/classic_auth/BackendClient.h>
#include <tessra/foundation/Error.h>

#include <QString>

#include <variant>

namespace tessra::authenticator {

// Why a sign-in failed, with this program's texts.
struct AuthError {
    enum class Kind {
        onetimeTokenRequired, // payload: the token type (the service's code)
        setupTwoStepVerification, // payload: the message
        unkwown, // payload: the message
        cancel,
        invalidOnetimeToken,
        invalidResourceOwner,
        overlappedEmail,
    };

    Kind kind = Kind::unkwown;
    QString payload;

    QString message() const;

    // A failed sign-in call, in the fixed order: foreign errors, overlapped
    // e-mail, no service code, token required, the codes with a case of their
    // own, then the code's text in this program's table (the code itself
    // without one; the error's description when that is empty).
    static AuthError fromBackendError(const foundation::Error& error, const classic_auth::BackendErrorTraits& traits);
};

// Why asking the service to issue a one-time token failed.
using PublishOnetimeTokenError = classic_auth::PublishOnetimeTokenError;

// The outcome of a call: the value or the error.
template <class Value, class Failure> using Result = std::variant<Value, Failure>;

// The text of `key` in this program's table: its entry, else the key itself.
QString localizedText(const QString& key);

} // namespace tessra::authenticator
