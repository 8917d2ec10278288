#pragma once

#include "NetworkThread.h"

#include <tessra/foundation/Error.h>
#include <tessra/foundation/Value.h>

namespace tessra::zvwsdk::detail {

// The answer as the callers see it: the body's JSON object, or the error
// (a service answer, a transport failure, a malformed answer).
// `invalidUtf8` says whether a string that is no UTF-8 fails the answer or
// reaches its record as data (the records of the REST transport's callers
// refuse such a value alone).
foundation::Result<foundation::Dictionary> readAnswer(const RawAnswer& answer, foundation::InvalidUtf8 invalidUtf8);
foundation::Result<foundation::Dictionary> readAnswer(const RawAnswer& answer);
// The same for an answer whose body is bytes (a thumbnail): the body of a
// 2xx answer as it came.
foundation::Result<QByteArray> readDataAnswer(const RawAnswer& answer);
// The service's error for a status of 400 or above and its body.
foundation::Error serviceErrorFor(int status, const QByteArray& body);
// "GET /api/v1/…" of a call's log lines; built only when a line is written.
inline QString callLabel(const QByteArray& method, const QUrl& url)
{
    return QString::fromLatin1(method) + QLatin1Char(' ') + url.path();
}

} // namespace tessra::zvwsdk::detail
