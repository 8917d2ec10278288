/*
 * Maps a failed backend request to the sign-in's own error kinds and gives each kind its text. The
 * mapping relies on the traits the backend client worked out for the error, first its flags and
 * then the service's error code. What it does not recognise keeps the error's localized
 * description, so the user still gets a reason.
 */
#include "tessra/classic_auth/AuthError.h"

#include <tessra/classic_texts/LocalizedStrings.h>

namespace tessra::classic_auth {

using tessra::classic_texts::LocalizedStrings::invalidOnetimeToken;
using tessra::classic_texts::LocalizedStrings::loginErrorCannotLoginWithOverlappedEmail;
using tessra::classic_texts::LocalizedStrings::loginErrorLabelInvalidAccountOrPassword;
using tessra::classic_texts::LocalizedStrings::loginErrorLabelInvalidResourceOwner;
using tessra::classic_texts::LocalizedStrings::twoFactorAuthAlertGenerateCode;

// The order of the tests matters. The overlapped e-mail flag is read before the code is required,
// so it also works for an error without one. The one-time token flag comes before the code
// comparisons and so wins over whatever the code says.
AuthError AuthError::fromBackendError(const foundation::Error& error, const BackendErrorTraits& traits)
{
    if (!traits.isTessraErrorDomain) {
        return unkwown(error.localizedDescription());
    }
    if (traits.isCannotLoginWithOverlappedEmailError) {
        return of(Kind::overlappedEmail);
    }
    if (!traits.tessraErrorCode) {
        return unkwown(error.localizedDescription());
    }
    const QString& code = *traits.tessraErrorCode;
    if (traits.isOnetimeTokenRequiredError) {
        return onetimeTokenRequired(code);
    }
    if (code == QLatin1StringView("invalid_grant")) {
        return of(Kind::invalidAccountOrPassword);
    }
    if (code == QLatin1StringView("invalid_resource_owner")) {
        return of(Kind::invalidResourceOwner);
    }
    if (code == QLatin1StringView("require_set_onetime_password")) {
        // Without a description from the service the bare code becomes the text, so the payload
        // then reads "require_set_onetime_password".
        return setupTwoStepVerification(traits.tessraLocalizedDescription.value_or(code));
    }
    if (code == QLatin1StringView("require_hotp_onetime_token")) {
        return setupTwoStepVerification(twoFactorAuthAlertGenerateCode());
    }
    return unkwown(error.localizedDescription());
}

QString AuthError::description() const
{
    // The payload of onetimeTokenRequired is the service's code, not a message, so a fixed word is
    // returned for it. The switch has no default, which lets a compiler point out a new kind that
    // lacks a text.
    switch (kind_) {
    case Kind::onetimeTokenRequired:
        return QStringLiteral("onetimeTokenRequired");
    case Kind::setupTwoStepVerification:
    case Kind::unkwown:
        return payload_;
    case Kind::cancel:
        return QStringLiteral("Canceled");
    case Kind::invalidAccountOrPassword:
        return loginErrorLabelInvalidAccountOrPassword();
    case Kind::invalidOnetimeToken:
        return invalidOnetimeToken();
    case Kind::invalidResourceOwner:
        return loginErrorLabelInvalidResourceOwner();
    case Kind::overlappedEmail:
        return loginErrorCannotLoginWithOverlappedEmail();
    }
    return {};
}

} // namespace tessra::classic_auth
