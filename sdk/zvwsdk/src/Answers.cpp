/*
 * Turns a finished request into what callers see: a JSON object, raw bytes or an error. The
 * readers first ask failureOf, which settles how the request ended, then its HTTP status, then
 * transport trouble; only a 2xx answer gets past it to have its body read. A status of 400 or
 * above becomes a service error with the status as its code, and the remaining failures are URL
 * errors or the transport's own error.
 */
#include "Answers.h"

#include <tessra/zvwsdk/ZVWErrors.h>

#include <optional>

namespace tessra::zvwsdk::detail {

using foundation::Dictionary;
using foundation::Error;
using foundation::Result;
using foundation::Value;

namespace {

// The status alone is enough for an error: a body that is no JSON object, such as an HTML page,
// leaves the info empty. Each field is taken only when it has the expected type, so a numeric
// "code" is left out while a text "message" beside it is kept.
Error serviceError(int status, const QByteArray& body)
{
    Dictionary::Storage info;
    const Result<Value> parsed = foundation::parseJson(body);
    if (parsed.ok() && parsed.value().asDictionary() != nullptr) {
        const Dictionary& answer = *parsed.value().asDictionary();
        if (const Value* code = answer.find(QStringLiteral("code")); code != nullptr && code->isString()) {
            info.emplace(kTessraErrorCodeKey, *code);
            info.emplace(kServiceCodeKey, *code);
        }
        if (const Value* message = answer.find(QStringLiteral("message")); message != nullptr && message->isString()) {
            info.emplace(kTessraErrorMessageKey, *message);
            info.emplace(kServiceMessageKey, *message);
            info.emplace(Error::localizedDescriptionKey, *message);
        }
        if (const Value* extra = answer.find(QStringLiteral("info")); extra != nullptr && extra->isDictionary()) {
            info.emplace(kTessraErrorInfoKey, *extra);
            info.emplace(kServiceInfoKey, *extra);
        }
    }
    return Error(kTessraErrorDomain, status, Dictionary(std::move(info)));
}

qint64 urlErrorCodeFor(const RawAnswer& answer)
{
    switch (answer.error) {
    case QNetworkReply::ConnectionRefusedError:
        return URLErrorCannotConnectToHost;
    case QNetworkReply::HostNotFoundError:
        return URLErrorCannotFindHost;
    case QNetworkReply::RemoteHostClosedError:
        return URLErrorNetworkConnectionLost;
    case QNetworkReply::TimeoutError:
        return URLErrorTimedOut;
    case QNetworkReply::OperationCanceledError:
        return URLErrorCancelled;
    case QNetworkReply::SslHandshakeFailedError:
        return answer.certificateRefused ? URLErrorServerCertificateUntrusted : URLErrorSecureConnectionFailed;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return URLErrorNotConnectedToInternet;
    case QNetworkReply::ProtocolUnknownError:
        return URLErrorUnsupportedURL;
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure:
        return URLErrorBadServerResponse;
    default:
        return URLErrorUnknown;
    }
}

} // namespace

Error serviceErrorFor(int status, const QByteArray& body)
{
    return serviceError(status, body);
}

namespace {

// Everything but a 2xx answer, as the error the callers see; none for 2xx.
std::optional<Error> failureOf(const RawAnswer& answer)
{
    // How the request ended comes before its status: a transfer stopped for its size may already
    // hold status 200, and judged by that it would pass as a success.
    if (answer.ending == Ending::Cancelled) {
        return makeURLError(URLErrorCancelled);
    }
    if (answer.ending == Ending::TimedOut) {
        return makeURLError(URLErrorTimedOut);
    }
    if (answer.ending == Ending::TooLarge) {
        return makeURLError(URLErrorDataLengthExceedsMaximum);
    }
    if (answer.status >= 400) {
        return serviceError(answer.status, answer.body);
    }
    if (answer.status >= 200 && answer.status < 300) {
        return std::nullopt;
    }
    // Catches what is neither success nor service error, such as a 302.
    if (answer.status != 0) {
        return makeURLError(URLErrorBadServerResponse);
    }
    // From here on the status is 0; an error supplied by the transport wins over one derived from
    // the Qt code.
    if (answer.transportError) {
        return *answer.transportError;
    }
    if (answer.certificateRefused) {
        return makeURLError(URLErrorServerCertificateUntrusted);
    }
    return makeURLError(urlErrorCodeFor(answer));
}

} // namespace

Result<Dictionary> readAnswer(const RawAnswer& answer)
{
    return readAnswer(answer, foundation::InvalidUtf8::failsText);
}

Result<Dictionary> readAnswer(const RawAnswer& answer, foundation::InvalidUtf8 invalidUtf8)
{
    if (auto failure = failureOf(answer)) {
        return *failure;
    }
    const Result<Value> parsed = foundation::parseJson(answer.body, invalidUtf8);
    // Valid JSON that is not an object, such as [], is refused too.
    if (parsed.ok() && parsed.value().asDictionary() != nullptr) {
        return *parsed.value().asDictionary();
    }
    return makeURLError(URLErrorBadServerResponse);
}

// The body is not inspected, so an empty one in a 2xx answer is still a success.
Result<QByteArray> readDataAnswer(const RawAnswer& answer)
{
    if (auto failure = failureOf(answer)) {
        return *failure;
    }
    return answer.body;
}

} // namespace tessra::zvwsdk::detail

namespace tessra::zvwsdk {

// For an answer already known to have failed: 404 gives a service error, 302 a bad server
// response, and so would 200.
foundation::Error tessra_errorFromHTTPURLResponse(int status, const QByteArray& body)
{
    if (status >= 400) {
        return detail::serviceErrorFor(status, body);
    }
    return makeURLError(URLErrorBadServerResponse);
}

} // namespace tessra::zvwsdk
