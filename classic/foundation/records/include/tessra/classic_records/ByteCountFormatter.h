#pragma once

#include <tessra/foundation/ByteCountFormatter.h>

namespace tessra::classic_records {

using foundation::ByteCountFormatOptions;

// A byte count in the file style (multiples of 1000 bytes).
inline QString fileByteCountString(qint64 bytes, const ByteCountFormatOptions& options = {})
{
    ByteCountFormatOptions fileStyle = options;
    fileStyle.countStyle = ByteCountFormatOptions::CountStyle::file;
    return foundation::byteCountString(bytes, fileStyle);
}

} // namespace tessra::classic_records
