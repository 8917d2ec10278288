/*
 * Sorts a failed backend request into the few kinds the sign-in screens tell apart and supplies
 * the text for each. fromBackendError picks the kind from the error's traits and code and puts a
 * text or code in the payload where the kind needs one; message later returns that payload or a
 * fixed text, depending on the kind.
 */
#include "tessra/authenticator/AuthError.h"

#include "tessra/authenticator/LocalizedStrings.h"

#include <tessra/classic_texts/LocalizedBundle.h>

namespace tessra::authenticator {

QString AuthError::message() const
{
    switch (kind) {
    case Kind::onetimeTokenRequired:
        return QStringLiteral("onetimeTokenRequired");
    case Kind::setupTwoStepVerification:
    case Kind::unkwown:
        return payload;
    case Kind::cancel:
        return QStringLiteral("Canceled");
    case Kind::invalidOnetimeToken:
        return LocalizedStrings::invalidOnetimeToken();
    case Kind::invalidResourceOwner:
        return LocalizedStrings::loginErrorLabelInvalidResourceOwner();
    case Kind::overlappedEmail:
        return LocalizedStrings::loginErrorCannotLoginWithOverlappedEmail();
    }
    return payload;
}

// The order of the tests matters: the overlapped-email flag counts even when the error carries no
// code, and after the test for a missing code the later branches can rely on having one.
AuthError AuthError::fromBackendError(const foundation::Error& error, const classic_auth::BackendErrorTraits& traits)
{
    const QString description = error.localizedDescription();
    if (!traits.isTessraErrorDomain) {
        return { Kind::unkwown, description };
    }
    if (traits.isCannotLoginWithOverlappedEmailError) {
        return { Kind::overlappedEmail, {} };
    }
    if (!traits.tessraErrorCode) {
        return { Kind::unkwown, description };
    }
    const QString& code = *traits.tessraErrorCode;
    if (traits.isOnetimeTokenRequiredError) {
        return { Kind::onetimeTokenRequired, code };
    }
    if (code == QLatin1String("invalid_resource_owner")) {
        return { Kind::invalidResourceOwner, {} };
    }
    if (code == QLatin1String("require_set_onetime_password")) {
        // With no localized description the payload is the code itself,
        // "require_set_onetime_password".
        return { Kind::setupTwoStepVerification, traits.tessraLocalizedDescription.value_or(code) };
    }
    if (code == QLatin1String("require_hotp_onetime_token")) {
        return { Kind::setupTwoStepVerification, LocalizedStrings::twoFactorAuthAlertGenerateCode() };
    }
    // An unrecognised code gets its own text if there is one, otherwise the error's description.
    const QString text = localizedText(code);
    return { Kind::unkwown, text.isEmpty() ? description : text };
}

// The program's own catalogue is searched first, so its text wins over the shared table's. Entries
// marked as formats are passed over even when the key matches.
QString localizedText(const QString& key)
{
    for (const classic_texts::CatalogEntry& entry : textCatalog()) {
        if (!entry.isFormat && key == QLatin1String(entry.key)) {
            return classic_texts::detail::plainText(entry);
        }
    }
    return classic_texts::localizedString(classic_texts::LocalizedBundle::table(), key, QString());
}

} // namespace tessra::authenticator
