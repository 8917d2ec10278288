#pragma once

#include <QString>

namespace tessra::foundation {

// How byte counts are written; the defaults are the formatter's own.
struct ByteCountFormatOptions {
    enum class CountStyle {
        file, // multiples of 1000 bytes
        binary, // multiples of 1024 bytes, as memory is counted
    };
    CountStyle countStyle = CountStyle::file;
    // "2.0 MB", "3.00 GB" instead of dropping trailing zeros.
    bool zeroPadsFractionDigits = false;
    // "Zero KB" for 0; off: "0 bytes".
    bool allowsNonnumericFormatting = true;
    // "1.5 MB (1,500,000 bytes)" for counts of one unit and more.
    bool includesActualByteCount = false;
};

// A byte count in the style of the platform's byte-count formatter with every
// unit allowed and adaptive precision: "1 byte", "999 bytes", "12 KB" (no
// fraction), "1.5 MB" (one digit), "1.23 GB" and larger (two digits), numbers
// in the default locale. The unit names are the same in both count styles.
QString byteCountString(qint64 bytes, const ByteCountFormatOptions& options = {});

} // namespace tessra::foundation
