#pragma once

#include <tessra/foundation/ByteCountFormatter.h>

namespace tessra::classic_records {

using foundation::ByteCountFormatOptions;

// A byte count, in the file style (multiples of 1000 bytes) unless the
// options ask for the binary one.
inline QString fileByteCountString(qint64 bytes, const ByteCountFormatOptions& options = {})
{
    return foundation::byteCountString(bytes, options);
}

} // namespace tessra::classic_records
