#pragma once

#include <tessra/foundation/BundleInfo.h>

#include <QString>
#include <QStringList>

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

// The first scheme of each entry of a bundle's "CFBundleURLTypes", read
// afresh on every call; `entriesWithoutScheme` counts the entries that have
// none. None when the key is missing or is not an array of dictionaries.
struct BundleURLSchemes {
    QStringList schemes;
    int entriesWithoutScheme = 0;
};
std::optional<BundleURLSchemes> firstBundleURLSchemes(const foundation::BundleInfo& bundle);

// Whether the desktop's default handler of `scheme` is the program of
// `bundleIdentifier`: its desktop file id without ".desktop", both sides
// lower-cased.
bool isDefaultHandler(URLSchemeHandlers& handlers, const QString& scheme, const QString& bundleIdentifier);

} // namespace tessra::system
