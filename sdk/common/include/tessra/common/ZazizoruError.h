#pragma once

#include "tessra/common/HTTPStatusCode.h"

#include <tessra/foundation/Error.h>

#include <QString>

#include <optional>

namespace tessra::common {

// Failures of the storage side of an upload: an answer with a status, an
// answer without its ETag, an address that is not a URL, anything else.
inline const QString zazizoruErrorDomain = QStringLiteral("Common.ZazizoruError");

struct ZazizoruError {
    enum class Kind { status = 1, missingETag, invalidURL, general };

    Kind kind = Kind::general;
    std::optional<HTTPStatusCode> status; // with Kind::status only
    QString message;

    static ZazizoruError withStatus(HTTPStatusCode status, QString message = {});
    static ZazizoruError missingETag();
    static ZazizoruError invalidURL();
    static ZazizoruError general(QString message);

    foundation::Error toError() const;
    // None for an error of another domain.
    static std::optional<ZazizoruError> from(const foundation::Error& error);
};

} // namespace tessra::common
