/*
 * Turns the raw status number of an HTTP answer into a typed value and sorts it into a class. A
 * number enters through httpStatusCode, which yields nothing for one outside the enumeration, so
 * callers must handle an empty result before asking for the class. statusNumber leads back to the
 * integer.
 */
#pragma once

#include <optional>

namespace tessra::common {

// The HTTP statuses the client knows, in ascending order.
enum class HTTPStatusCode : int {
    // The trailing underscore is needed because `continue` is a C++ keyword.
    continue_ = 100, switchingProtocols = 101, processing = 102,
    ok = 200, created = 201, accepted = 202, nonAuthoritativeInformation = 203, noContent = 204,
    resetContent = 205, partialContent = 206, multiStatus = 207, alreadyReported = 208, imUsed = 226,
    multipleChoices = 300, movedPermanently = 301, found = 302, seeOther = 303, notModified = 304,
    useProxy = 305, switchProxy = 306, temporaryRedirect = 307, permanentRedirect = 308,
    badRequest = 400, unauthorized = 401, paymentRequired = 402, forbidden = 403, notFound = 404,
    methodNotAllowed = 405, notAcceptable = 406, proxyAuthenticationRequired = 407, requestTimeout = 408,
    conflict = 409, gone = 410, lengthRequired = 411, preconditionFailed = 412, payloadTooLarge = 413,
    uriTooLong = 414, unsupportedMediaType = 415, rangeNotSatisfiable = 416, expectationFailed = 417,
    imATeapot = 418, misdirectedRequest = 421, unprocessableEntity = 422, locked = 423, failedDependency = 424,
    upgradeRequired = 426, preconditionRequired = 428, tooManyRequests = 429,
    requestHeaderFieldsTooLarge = 431, noResponse = 444, unavailableForLegalReasons = 451,
    // 495 to 497, like 444 and 499, are nginx's own codes, not registered HTTP statuses.
    sslCertificateError = 495, sslCertificateRequired = 496, httpRequestSentToHTTPSPort = 497,
    clientClosedRequest = 499,
    internalServerError = 500, notImplemented = 501, badGateway = 502, serviceUnavailable = 503,
    gatewayTimeout = 504, httpVersionNotSupported = 505, variantAlsoNegotiates = 506, insufficientStorage = 507,
    loopDetected = 508, notExtended = 510, networkAuthenticationRequired = 511,
};

// Kept by hand, as C++ cannot count enumerators: adding or removing a status above must change
// this number too.
inline constexpr int knownHTTPStatusCount = 66;

// In the order of the status's hundreds digit, 1 to 5.
enum class ResponseType { informational, success, redirection, clientError, serverError };

// The status of a code the client knows; none for any other.
std::optional<HTTPStatusCode> httpStatusCode(int code);
ResponseType responseType(HTTPStatusCode status);
// Lossless, since the enumeration's underlying type is int: notFound gives 404.
inline int statusNumber(HTTPStatusCode status) { return static_cast<int>(status); }

} // namespace tessra::common
