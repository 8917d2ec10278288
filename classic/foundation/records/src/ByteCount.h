#pragma once

#include <QString>

namespace tessra::classic_records::detail {

// A byte count in the file style of the platform's byte-count formatter:
// decimal units, "Zero KB", "1 byte", "999 bytes", "12 KB" (no fraction),
// "1.5 MB" (one digit), "1.23 GB" and larger (two digits), trailing zeros
// dropped, numbers in the default locale.
QString fileByteCountString(qint64 bytes);

} // namespace tessra::classic_records::detail
