/*
 * Gives the download code one logger and three macros that write through it, one each for debug,
 * info and error lines.
 */
#pragma once

#include <tessra/common/Utilities.h>
#include <tessra/logging/Logger.h>

namespace tessra::classic_download {

// The download engine's lines: subsystem "TessraOSX", the component as
// category, and a source label of its own ("TESSRA/FileDownloadJob").
inline const logging::Logger& downloadLogger()
{
    // Built on the first call and then shared by every file that includes this header, since the
    // function is inline.
    static const logging::Logger instance(QStringLiteral("TessraOSX"), QStringLiteral("Download"));
    return instance;
}

} // namespace tessra::classic_download

// Macros rather than functions, so that __LINE__ is the line of the caller.
#define DOWNLOAD_LOG_DEBUG(source, function, text)                                                                     \
    ::tessra::common::debug(::tessra::classic_download::downloadLogger(), (text), (source), (function), __LINE__)
#define DOWNLOAD_LOG_INFO(source, function, text)                                                                      \
    ::tessra::common::info(::tessra::classic_download::downloadLogger(), (text), (source), (function), __LINE__)
#define DOWNLOAD_LOG_ERROR(source, function, text)                                                                     \
    ::tessra::common::error(::tessra::classic_download::downloadLogger(), (text), (source), (function), __LINE__)
