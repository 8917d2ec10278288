#pragma once

#include <QString>

#include <optional>

namespace tessra::system {

// The desktop's default handlers of URL schemes ("x-scheme-handler/<scheme>"
// in mimeapps.list), by desktop file id ("<id>.desktop").
class URLSchemeHandlers {
public:
    virtual ~URLSchemeHandlers() = default;
    // None when no handler is set or it cannot be read.
    virtual std::optional<QString> defaultHandler(const QString& scheme) = 0;
    // False when the desktop refused (an unknown desktop file, no tool).
    virtual bool setDefaultHandler(const QString& scheme, const QString& desktopId) = 0;
};

// Through GLib's `gio mime`, which reads and writes mimeapps.list under
// $XDG_CONFIG_HOME. Only schemes and ids of the characters URLs and desktop
// file names allow are handed to the tool.
class GioURLSchemeHandlers final : public URLSchemeHandlers {
public:
    explicit GioURLSchemeHandlers(QString tool = QStringLiteral("gio"));
    std::optional<QString> defaultHandler(const QString& scheme) override;
    bool setDefaultHandler(const QString& scheme, const QString& desktopId) override;

private:
    QString tool_;
};

} // namespace tessra::system
