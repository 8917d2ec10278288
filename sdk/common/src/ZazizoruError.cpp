/*
 * Carries storage failures as a small typed value and converts them to and from the general
 * foundation::Error. The factory functions fix the kind and message, toError stores the kind as
 * the error code with status and text in the info dictionary, and from reverses this for errors of
 * the same domain.
 */
#include "tessra/common/ZazizoruError.h"

namespace tessra::common {

namespace {
const QString statusKey = QStringLiteral("HTTPStatusCode");
}

ZazizoruError ZazizoruError::withStatus(HTTPStatusCode status, QString message)
{
    return ZazizoruError { Kind::status, status, std::move(message) };
}

ZazizoruError ZazizoruError::missingETag()
{
    return ZazizoruError { Kind::missingETag, std::nullopt, QStringLiteral("The answer carries no ETag.") };
}

ZazizoruError ZazizoruError::invalidURL()
{
    return ZazizoruError { Kind::invalidURL, std::nullopt, QStringLiteral("The address is not a URL.") };
}

ZazizoruError ZazizoruError::general(QString message)
{
    return ZazizoruError { Kind::general, std::nullopt, std::move(message) };
}

foundation::Error ZazizoruError::toError() const
{
    foundation::Dictionary::Storage info;
    QString description = message;
    if (status) {
        info.emplace(statusKey, foundation::Value::integer(statusNumber(*status)));
        // A status of 503 without a message becomes "The storage answered with status 503." After
        // a round trip through from, the message holds this text and is no longer empty.
        if (description.isEmpty()) {
            description = QStringLiteral("The storage answered with status %1.").arg(statusNumber(*status));
        }
    }
    if (!description.isEmpty()) {
        info.emplace(foundation::Error::localizedDescriptionKey, foundation::Value(description));
    }
    return foundation::Error(zazizoruErrorDomain, static_cast<qint64>(kind), foundation::Dictionary(std::move(info)));
}

std::optional<ZazizoruError> ZazizoruError::from(const foundation::Error& error)
{
    // The range must match the numeric values of Kind, because the code is cast to it right after
    // this check.
    if (error.domain() != zazizoruErrorDomain || error.code() < 1 || error.code() > 4) {
        return std::nullopt;
    }
    ZazizoruError result;
    result.kind = static_cast<Kind>(error.code());
    // An absent or differently typed entry leaves its field at the default; the error is still
    // recognised by domain and code.
    if (const auto description = error.userInfo().value(foundation::Error::localizedDescriptionKey)) {
        if (const QString* text = description->asString()) {
            result.message = *text;
        }
    }
    if (const auto code = error.userInfo().value(statusKey)) {
        if (const foundation::Number* number = code->asNumber()) {
            result.status = httpStatusCode(static_cast<int>(number->toInt64()));
        }
    }
    return result;
}

} // namespace tessra::common
