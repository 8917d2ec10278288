/*
 * Turns the answer to a channel's authorisation request into either its signature or an error of
 * the push domain. The status is judged first and the JSON body only after it, and the error texts
 * name the status or the transport failure but leave the body out.
 */
#include "tessra/push/Authorization.h"

#include "tessra/push/PushErrors.h"

namespace tessra::push {

using foundation::Error;
using foundation::Result;
using foundation::Value;

QString AuthorizationAnswer::description() const
{
    if (statusCode == 0) {
        return transportError.isEmpty() ? QStringLiteral("no answer")
                                        : QStringLiteral("no answer (%1)").arg(transportError);
    }
    return QStringLiteral("status %1").arg(statusCode);
}

Result<QString> readAuthorization(const AuthorizationAnswer& answer)
{
    // A status of 0, which stands for no answer, fails this test as a 403 does, so both give the
    // same error code and differ only in the text.
    if (answer.statusCode < 200 || answer.statusCode > 299) {
        return Error::withDescription(kPushErrorDomain, PushErrorAuthorizationFailed,
            QStringLiteral("The authorisation request failed: %1.").arg(answer.description()));
    }
    const Result<Value> parsed = foundation::parseJson(answer.body);
    const Value* authorization
        = parsed.ok() && parsed->asDictionary() ? parsed->asDictionary()->find(QStringLiteral("auth")) : nullptr;
    if (authorization == nullptr || authorization->asString() == nullptr || authorization->asString()->isEmpty()) {
        return Error::withDescription(kPushErrorDomain, PushErrorAuthorizationMalformed,
            QStringLiteral("The authorisation answer holds no signature."));
    }
    return *authorization->asString();
}

} // namespace tessra::push
