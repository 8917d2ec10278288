#pragma once

#include <QString>

namespace tessra::classic_records {

// How byte counts are written; the defaults are the formatter's own.
struct ByteCountFormatOptions {
    // "2.0 MB", "3.00 GB" instead of dropping trailing zeros.
    bool zeroPadsFractionDigits = false;
    // "Zero KB" for 0; off: "0 bytes".
    bool allowsNonnumericFormatting = true;
    // "1.5 MB (1,500,000 bytes)" for counts of 1000 bytes and more.
    bool includesActualByteCount = false;
    // The memory count style: a kilobyte is 1024 bytes (same unit names).
    bool binaryUnits = false;
};

// A byte count in the file style of the platform's byte-count formatter:
// decimal units, "1 byte", "999 bytes", "12 KB" (no fraction), "1.5 MB" (one
// digit), "1.23 GB" and larger (two digits), numbers in the default locale.
QString fileByteCountString(qint64 bytes, const ByteCountFormatOptions& options = {});

} // namespace tessra::classic_records
