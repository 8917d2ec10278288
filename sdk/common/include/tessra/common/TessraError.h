#pragma once

#include <tessra/foundation/Error.h>
#include <tessra/foundation/Value.h>

#include <QString>

#include <optional>

namespace tessra::common {

// The service's refusals that the File Provider client tells apart. Each
// named case stands for one service code (table in docs/service-api.md);
// `backendError` is every other answer of 400 or above.
enum class TessraErrorCase {
    // The device restriction's refusals (see isDeviceRestricted).
    deviceRestrictionSet = 1, // no_device_has_been_registered
    deviceApprovalPending, // this_device_does_not_be_permitted_by_admin
    deviceRequestInvalidated, // same_uuid_exists_in_enterprise
    staleDeviceRequest, // device_exists_but_digest_wrong
    deviceDigestMissing, // request_header_has_no_digest
    deviceUUIDMissing, // request_header_has_no_uuid
    deviceUUIDMismatch, // device_exists_but_uuid_wrong
    deviceRestrictionNotSet, // not_set_device_restriction
    twoStepVerificationNotSet, // require_set_onetime_password
    twoFactorRequired, // require_totp_onetime_token (401)
    onetimePasswordIssued, // require_hotp_onetime_token (401)
    invalidOnetimeToken, // invalid_onetime_token
    teamAccountRequired, // cannot_login_with_overlapped_email
    credentialsRejected, // invalid_grant
    backendError,
};

bool isDeviceRestricted(TessraErrorCase kind);

// Errors of this domain carry the case as code.
inline const QString tessraErrorDomain = QStringLiteral("Common.TessraError");

struct TessraError {
    TessraErrorCase kind = TessraErrorCase::backendError;
    int status = 0; // the HTTP status
    std::optional<QString> serviceCode; // the body's "code"
    foundation::Dictionary body; // the body's "code", "message" and "info" as answered

    // The one-byte code of a backend error: 23 (authentication failed) for a
    // 401 that no named case takes, else none.
    std::optional<int> backendCode() const;
    bool isDeviceRestricted() const { return common::isDeviceRestricted(kind); }

    // The case of a service answer.
    static TessraErrorCase classify(int status, const std::optional<QString>& serviceCode);
    // From the REST library's error of a service answer; none for anything else.
    static std::optional<TessraError> fromServiceError(const foundation::Error& error);
    // From an error of tessraErrorDomain; none for anything else.
    static std::optional<TessraError> from(const foundation::Error& error);
    // The error value, with the service's message as its description.
    foundation::Error toError() const;
};

inline constexpr int authenticationFailedBackendCode = 23;

} // namespace tessra::common
