#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace tessra::security {

// Standard Base64 (RFC 4648 alphabet) with '=' padding.
QByteArray base64Encode(QByteArrayView data);

// Strict decoding: any character outside the alphabet, misplaced padding or a
// truncated group gives std::nullopt, so a failure never passes as empty data.
std::optional<QByteArray> base64Decode(QByteArrayView text);

// Two lower-case hexadecimal digits per byte, most significant nibble first, no separators.
QByteArray hexLower(QByteArrayView data);

} // namespace tessra::security
