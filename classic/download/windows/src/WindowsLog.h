/*
 * Gives the transfer windows one shared logger and a macro for each of three levels. They are
 * macros so that __LINE__ names the calling line.
 */
#pragma once

#include <tessra/common/Utilities.h>
#include <tessra/logging/Logger.h>

namespace tessra::classic_download_windows {

// The transfer windows' lines: subsystem "TessraOSX", category "Download",
// and a source label per class ("TESSRA/DownloadCellView").
inline const logging::Logger& windowsLogger()
{
    // A static local of an inline function is one object for the whole program, however many
    // sources include it.
    static const logging::Logger instance(QStringLiteral("TessraOSX"), QStringLiteral("Download"));
    return instance;
}

} // namespace tessra::classic_download_windows

// Callers write source, function, text, while the logging function takes the text first; the macro
// reorders them.
#define WINDOWS_LOG_DEBUG(source, function, text)                                                                      \
    ::tessra::common::debug(::tessra::classic_download_windows::windowsLogger(), (text), (source), (function), __LINE__)
#define WINDOWS_LOG_INFO(source, function, text)                                                                       \
    ::tessra::common::info(::tessra::classic_download_windows::windowsLogger(), (text), (source), (function), __LINE__)
#define WINDOWS_LOG_ERROR(source, function, text)                                                                      \
    ::tessra::common::error(::tessra::classic_download_windows::windowsLogger(), (text), (source), (function), __LINE__)
