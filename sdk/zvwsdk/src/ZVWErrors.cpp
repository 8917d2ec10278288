/*
 * Makes client errors and sorts existing ones into the cases callers act on. Most checks first
 * require the service's error domain, then read the code, message or info kept in the error's user
 * info. The alert text is chosen last, from the service's message, the URL error's own description
 * or the caller's default.
 */
#include "tessra/zvwsdk/ZVWErrors.h"

namespace tessra::zvwsdk {

using foundation::Dictionary;
using foundation::Error;

namespace {

// Null both when the key is absent and when its value is not a string, so callers need only one
// test.
const QString* stringIn(const Error& error, const QString& key)
{
    const auto* value = error.userInfo().find(key);
    return value != nullptr ? value->asString() : nullptr;
}

} // namespace

Error makeClientError(qint64 code, const QString& description)
{
    return Error::withDescription(kClientErrorDomain, code, description);
}

bool isTessraErrorDomain(const Error& error)
{
    return error.domain() == kTessraErrorDomain;
}

std::optional<QString> tessraErrorCode(const Error& error)
{
    if (!isTessraErrorDomain(error)) {
        return std::nullopt;
    }
    const QString* code = stringIn(error, kTessraErrorCodeKey);
    return code != nullptr ? std::optional<QString>(*code) : std::nullopt;
}

std::optional<QString> tessra_localizedDescription(const Error& error)
{
    if (!isTessraErrorDomain(error)) {
        return std::nullopt;
    }
    const QString* message = stringIn(error, kTessraErrorMessageKey);
    return message != nullptr ? std::optional<QString>(*message) : std::nullopt;
}

bool isOnetimeTokenRequiredError(const Error& error)
{
    if (!isTessraErrorDomain(error) || error.code() != 401) {
        return false;
    }
    const auto code = tessraErrorCode(error);
    // An empty optional equals no string, so a 401 without an error code gives false here.
    return code == QStringLiteral("require_hotp_onetime_token") || code == QStringLiteral("require_totp_onetime_token");
}

bool isCannotLoginWithOverlappedEmailError(const Error& error)
{
    return tessraErrorCode(error) == QStringLiteral("cannot_login_with_overlapped_email");
}

bool isDeviceAuthorizationError(const Error& error)
{
    if (!isTessraErrorDomain(error)) {
        return false;
    }
    const auto* info = error.userInfo().find(kTessraErrorInfoKey);
    const Dictionary* dictionary = info != nullptr ? info->asDictionary() : nullptr;
    if (dictionary == nullptr) {
        return false;
    }
    const auto* mark = dictionary->find(QStringLiteral("device_authorization"));
    // The mark must be a real boolean true: a number 1 or a string "true" does not count.
    return mark != nullptr && mark->asNumber() != nullptr && mark->asNumber()->isBoolean()
        && mark->asNumber()->toBool();
}

bool isAccountForbiddenError(const Error& error)
{
    // A 403 that carries no error code also counts, since an empty optional differs from
    // "forbidden"; only that exact code is left out.
    return isTessraErrorDomain(error) && error.code() == 403 && tessraErrorCode(error) != QStringLiteral("forbidden");
}

bool isCancelledError(const Error& error)
{
    return error.domain() == kURLErrorDomain && error.code() == URLErrorCancelled;
}

QString tessra_alertMessageWithDefaultMessage(const Error& error, const QString& defaultMessage)
{
    // An empty message is treated like a missing one, so the alert is not blank on its account.
    if (const auto message = tessra_localizedDescription(error); message && !message->isEmpty()) {
        return *message;
    }
    // A cancelled request falls through to the default message, while a time-out, for example,
    // shows its own description.
    if (error.domain() == kURLErrorDomain && !isCancelledError(error)) {
        return error.localizedDescription();
    }
    return defaultMessage;
}

} // namespace tessra::zvwsdk
