#pragma once

#include <QString>

namespace tessra::classic_download_windows {

// The layout that holds the download list and the folder download detail
// window controllers under their class names.
inline const QString downloaderLayoutName = QStringLiteral("Downloader");

// Registers both window controllers with the process's layout registry
// (once; main thread).
void registerDownloaderLayout();

} // namespace tessra::classic_download_windows
