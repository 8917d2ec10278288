#pragma once

#include "tessra/unarchiver/TarReader.h"

#include <QString>

#include <chrono>

namespace tessra::unarchiver {

// Result when tarStartExtraction returns null.
inline constexpr int32_t extractionStartFailed = 16;

// Drives the reader over the whole archive: start, one call per member while
// the result is 0 (sleeping `pause` after every call), end. Returns the last
// result, or extractionStartFailed. The destination is handed to the reader as
// its canonical path, since the standard operations refuse symbolic links
// anywhere along an output path.
int32_t runExtraction(const QString& archivePath, const QString& destination, const OperationSet& operations,
    TarProgressCallback progress, void* context, std::chrono::milliseconds pause = std::chrono::milliseconds(0));

} // namespace tessra::unarchiver
