#pragma once

#include <tessra/foundation/Error.h>
#include <tessra/network/URLError.h>

#include <QString>

#include <optional>

namespace tessra::zvwsdk {

// Answers of the service with a status of 400 or above. The code of such an
// error is the HTTP status; the user info carries the body's parts.
inline const QString kTessraErrorDomain = QStringLiteral("ZVWSDKErrorDomain");
inline const QString kTessraErrorCodeKey = QStringLiteral("ZVWErrorCode"); // string: the service's code
inline const QString kTessraErrorMessageKey = QStringLiteral("ZVWErrorMessage"); // string: the service's message
inline const QString kTessraErrorInfoKey = QStringLiteral("ZVWErrorInfo"); // dictionary: the body's "info"
// The same three under the body's own names, which the upload engine's error
// texts read.
inline const QString kServiceCodeKey = QStringLiteral("code");
inline const QString kServiceMessageKey = QStringLiteral("message");
inline const QString kServiceInfoKey = QStringLiteral("info");

// Failures of the transport: the URL error domain and codes of the transfer
// layer, which both HTTP clients share.
using network::kURLErrorDomain;
using network::makeURLError;
using network::URLErrorCode;
using enum network::URLErrorCode;

// Calls the library refuses before anything is sent, and answers it will not take.
inline const QString kClientErrorDomain = QStringLiteral("ZVWSDKClientErrorDomain");
enum ClientErrorCode : qint64 {
    ClientErrorNotConfigured = 1, // no settings, or settings that make no valid address
    ClientErrorInvalidParameter = 2,
    ClientErrorCalledOnMainThread = 3, // a synchronous call from the GUI thread
    ClientErrorNotAuthenticated = 4, // a call that needs a credential when none is held
    // A folder listing with a page larger than asked for, more entries than it
    // declares, or more than kMostListedEntries: asking again gives the same.
    ClientErrorOversizedListing = 5,
};

// The most children the library takes for one folder: a bound on the memory
// a listing can take, far above what a real folder holds.
inline constexpr qint64 kMostListedEntries = 200000;

// Posted on the in-process default centre, on the main thread, when an API
// request (not the sign-in itself) is answered 401, or 403 as a refusal of the
// account (isAccountForbiddenError). The unauthorized one carries the
// service's code under "error_code" when the answer had one.
inline const QString kReceivedForbiddenErrorNotification = QStringLiteral("ZVWSDKReceivedForbiddenErrorNotification");
inline const QString kReceivedUnauthorizedErrorNotification
    = QStringLiteral("ZVWSDKReceivedUnauthorizedErrorNotification");
inline const QString kUnauthorizedErrorCodeKey = QStringLiteral("error_code");

foundation::Error makeClientError(qint64 code, const QString& description);

// An answer of the service (any status of 400 or above).
bool isTessraErrorDomain(const foundation::Error& error);
// The service's error code, when the answer's body had a string "code".
std::optional<QString> tessraErrorCode(const foundation::Error& error);
// The service's message, when the answer's body had a string "message".
std::optional<QString> tessra_localizedDescription(const foundation::Error& error);
// 401 with require_hotp_onetime_token or require_totp_onetime_token.
bool isOnetimeTokenRequiredError(const foundation::Error& error);
// cannot_login_with_overlapped_email, whatever the status.
bool isCannotLoginWithOverlappedEmailError(const foundation::Error& error);
// The body's info.device_authorization is true.
bool isDeviceAuthorizationError(const foundation::Error& error);
// A 403 that refuses the account as a whole: every 403 but "forbidden", which
// refuses one request (another user's resource, a project without the right)
// and is told by whoever asked.
bool isAccountForbiddenError(const foundation::Error& error);
bool isCancelledError(const foundation::Error& error);
// The error of an answer outside 2xx that the caller received itself: the
// service's error for 400 and above (its code, message and info from the
// body), a bad server response otherwise.
foundation::Error tessra_errorFromHTTPURLResponse(int status, const QByteArray& body);
// The text for an alert: the service's message, else the description of a
// transport failure (but not of a cancellation), else `defaultMessage`.
QString tessra_alertMessageWithDefaultMessage(const foundation::Error& error, const QString& defaultMessage);

} // namespace tessra::zvwsdk
