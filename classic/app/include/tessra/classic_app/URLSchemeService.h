#pragma once

#include <tessra/foundation/BundleInfo.h>
#include <tessra/system/URLSchemeHandlers.h>

#include <QString>
#include <QStringList>

#include <optional>

namespace tessra::classic_app {

// An address as it was written: scheme and host keep their letter case
// (QUrl lower-cases both) and the path stays percent-encoded until it is cut
// into components.
struct WrittenURL {
    QString scheme; // empty: none
    std::optional<QString> host; // none: no authority
    std::optional<QString> port; // the digits after the host's ":"; none: no port written
    QString encodedPath;
    // The address without its user information, clipped, for the log.
    QString display;

    // None when the text is no address at all.
    static std::optional<WrittenURL> parse(const QString& text);
    // "/" first, then each non-empty component decoded; a trailing "/" adds
    // nothing. None when a component is empty, ".", "..", or decodes to
    // something holding "/" or NUL.
    std::optional<QStringList> pathComponents() const;
    // The host with ":" and the port when one was written, as a configured
    // web host names a server with a port.
    QString hostAndPort() const;
    // Whether the address names the web host `webFQDN` ("host" or
    // "host:port"): without a port there the host alone counts, with one
    // the port must be written and the same.
    bool namesWebHost(const QString& webFQDN) const;
};

// The schemes the classic client answers and its place as their default
// handler on the desktop. Main thread.
class URLSchemeService {
public:
    URLSchemeService(const foundation::BundleInfo& bundle, system::URLSchemeHandlers& handlers);

    // Read afresh from the bundle each time; a bundle without the list or
    // without an identifier is a build fault and stops the process.
    QStringList bundleURLSchemes() const;
    void registerURLScheme(const QString& scheme);
    bool canHandleURL(const WrittenURL& url) const;

private:
    QString bundleIdentifier() const;

    const foundation::BundleInfo& bundle_;
    system::URLSchemeHandlers& handlers_;
};

} // namespace tessra::classic_app
