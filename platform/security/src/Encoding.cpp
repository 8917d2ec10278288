#include "tessra/security/Encoding.h"

namespace tessra::security {

QByteArray base64Encode(QByteArrayView data)
{
    return data.toByteArray().toBase64(QByteArray::Base64Encoding);
}

std::optional<QByteArray> base64Decode(QByteArrayView text)
{
    // Qt's strict mode rejects foreign characters; a complete encoding is also a whole number of 4-character groups.
    if (text.size() % 4 != 0)
        return std::nullopt;
    auto result = QByteArray::fromBase64Encoding(
        text.toByteArray(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return std::move(result.decoded);
}

QByteArray hexLower(QByteArrayView data)
{
    return data.toByteArray().toHex();
}

} // namespace tessra::security
