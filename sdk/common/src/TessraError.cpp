/*
 * Sorts service errors into the cases the client tells apart and carries them through
 * foundation::Error and back. fromServiceError() takes the status and service code from an error
 * of the SDK and classifies them by the table. toError() packs the result under this module's own
 * domain, and from() unpacks it without classifying again. Both readers answer nullopt for an
 * error of another domain.
 */
#include "tessra/common/TessraError.h"

#include <tessra/zvwsdk/ZVWErrors.h>

namespace tessra::common {

using foundation::Dictionary;
using foundation::Error;
using foundation::Value;

namespace {

// One service code and the case it stands for, if the status fits as well.
struct Row {
    const char* code;
    TessraErrorCase kind;
    int onlyStatus; // 0: any status
};

// docs/service-api.md, "What the File Provider client tells apart".
constexpr Row rows[] = {
    { "no_device_has_been_registered", TessraErrorCase::deviceRestrictionSet, 0 },
    { "this_device_does_not_be_permitted_by_admin", TessraErrorCase::deviceApprovalPending, 0 },
    { "same_uuid_exists_in_enterprise", TessraErrorCase::deviceRequestInvalidated, 0 },
    { "device_exists_but_digest_wrong", TessraErrorCase::staleDeviceRequest, 0 },
    { "request_header_has_no_digest", TessraErrorCase::deviceDigestMissing, 0 },
    { "request_header_has_no_uuid", TessraErrorCase::deviceUUIDMissing, 0 },
    { "device_exists_but_uuid_wrong", TessraErrorCase::deviceUUIDMismatch, 0 },
    { "not_set_device_restriction", TessraErrorCase::deviceRestrictionNotSet, 0 },
    { "require_set_onetime_password", TessraErrorCase::twoStepVerificationNotSet, 0 },
    { "require_totp_onetime_token", TessraErrorCase::twoFactorRequired, 401 },
    { "require_hotp_onetime_token", TessraErrorCase::onetimePasswordIssued, 401 },
    { "invalid_onetime_token", TessraErrorCase::invalidOnetimeToken, 0 },
    { "cannot_login_with_overlapped_email", TessraErrorCase::teamAccountRequired, 0 },
    { "invalid_grant", TessraErrorCase::credentialsRejected, 0 },
};

// Written by toError() and read by from(), so both must use the same keys. A changed key would be
// read as a missing member.
const QString statusKey = QStringLiteral("status");
const QString codeKey = QStringLiteral("code");
const QString bodyKey = QStringLiteral("body");

} // namespace

bool isDeviceRestricted(TessraErrorCase kind)
{
    // Relies on the order of the enumerators: each one declared between these two counts as a
    // device restriction, so a new case must be placed with that in mind.
    return kind >= TessraErrorCase::deviceRestrictionSet && kind <= TessraErrorCase::deviceRestrictionNotSet;
}

std::optional<int> TessraError::backendCode() const
{
    // Applies only to a 401 that no table row explained. A 401 with "invalid_grant" is
    // credentialsRejected and has no backend code.
    if (kind == TessraErrorCase::backendError && status == 401) {
        return authenticationFailedBackendCode;
    }
    return std::nullopt;
}

TessraErrorCase TessraError::classify(int status, const std::optional<QString>& serviceCode)
{
    if (serviceCode) {
        // The first row that fits both code and status wins. "require_totp_onetime_token" gives
        // twoFactorRequired with 401, but with 403 no row fits and the answer is backendError, as
        // it is without a code.
        for (const Row& row : rows) {
            if (*serviceCode == QLatin1String(row.code) && (row.onlyStatus == 0 || row.onlyStatus == status)) {
                return row.kind;
            }
        }
    }
    return TessraErrorCase::backendError;
}

std::optional<TessraError> TessraError::fromServiceError(const Error& error)
{
    if (!zvwsdk::isTessraErrorDomain(error)) {
        return std::nullopt;
    }
    TessraError result;
    // The SDK's error carries the status as its code. It has to be set before classify() is
    // called, since some rows depend on it.
    result.status = static_cast<int>(error.code());
    result.serviceCode = zvwsdk::tessraErrorCode(error);
    result.kind = classify(result.status, result.serviceCode);
    // The body is put together again from the parts the SDK exposes. Those that are missing get no
    // key, so readers must expect gaps.
    Dictionary::Storage body;
    if (result.serviceCode) {
        body.emplace(QStringLiteral("code"), Value(*result.serviceCode));
    }
    if (const auto message = zvwsdk::tessra_localizedDescription(error)) {
        body.emplace(QStringLiteral("message"), Value(*message));
    }
    // Copied as it is, whatever its type.
    if (const Value* info = error.userInfo().find(zvwsdk::kTessraErrorInfoKey); info != nullptr) {
        body.emplace(QStringLiteral("info"), *info);
    }
    result.body = Dictionary(std::move(body));
    return result;
}

std::optional<TessraError> TessraError::from(const Error& error)
{
    if (error.domain() != tessraErrorDomain) {
        return std::nullopt;
    }
    TessraError result;
    // The case travels as the error's code, so it survives even if the entries below are missing.
    result.kind = static_cast<TessraErrorCase>(error.code());
    const Dictionary& info = error.userInfo();
    // A missing or mistyped entry keeps the field's default and does not fail the conversion.
    if (const Value* status = info.find(statusKey); status != nullptr && status->asNumber() != nullptr) {
        result.status = static_cast<int>(status->asNumber()->toInt64());
    }
    if (const Value* code = info.find(codeKey); code != nullptr && code->asString() != nullptr) {
        result.serviceCode = *code->asString();
    }
    if (const Value* body = info.find(bodyKey); body != nullptr && body->asDictionary() != nullptr) {
        result.body = *body->asDictionary();
    }
    return result;
}

Error TessraError::toError() const
{
    Dictionary::Storage info;
    // The status is always written, the service code only when there is one, so from() can tell
    // that none was given.
    info.emplace(statusKey, Value::integer(status));
    if (serviceCode) {
        info.emplace(codeKey, Value(*serviceCode));
    }
    info.emplace(bodyKey, Value(body));
    // Repeats the service's message under the standard key, so that generic code showing the error
    // displays it. from() does not need this copy, because the message also stays in the body.
    if (const Value* message = body.find(QStringLiteral("message")); message != nullptr && message->isString()) {
        info.emplace(Error::localizedDescriptionKey, *message);
    }
    return Error(tessraErrorDomain, static_cast<qint64>(kind), Dictionary(std::move(info)));
}

} // namespace tessra::common
