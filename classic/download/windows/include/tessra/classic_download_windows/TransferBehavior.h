#pragma once

#include <QString>

#include <optional>

namespace tessra::classic_download_windows {

// Whether a transfer window works on downloads or on uploads.
enum class TransferBehavior { download, upload };

// "download" or "upload".
QString rawValue(TransferBehavior behavior);
// Exactly those two strings, case-sensitive; none for anything else.
std::optional<TransferBehavior> transferBehaviorFromRawValue(const QString& rawValue);

} // namespace tessra::classic_download_windows
