#pragma once

#include <QString>

namespace tessra::system {

// Opens a file with the user's default application for its type.
class FileOpener {
public:
    virtual ~FileOpener() = default;
    // False when the file is missing or no application takes it; `error`
    // then says why.
    virtual bool openFile(const QString& path, QString* error = nullptr) = 0;
};

// GIO's default handler for the file's URI (g_app_info_launch_default_for_uri).
// Unlike QDesktopServices it reports a missing file or a missing handler.
class GioFileOpener final : public FileOpener {
public:
    bool openFile(const QString& path, QString* error = nullptr) override;
};

} // namespace tessra::system
