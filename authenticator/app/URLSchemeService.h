#pragma once

#include <tessra/foundation/BundleInfo.h>
#include <tessra/system/URLSchemeHandlers.h>

#include <QStringList>

#include <optional>

namespace tessra::authenticator {

// Makes this program the desktop's handler of the URL schemes its bundle
// declares. The handler is named by the desktop file id, the bundle
// identifier followed by ".desktop".
class URLSchemeService {
public:
    URLSchemeService(const foundation::BundleInfo& bundle, system::URLSchemeHandlers& handlers);

    // The first scheme of each entry of "CFBundleURLTypes"; none (logged) when
    // the key is missing or is not an array of dictionaries.
    std::optional<QStringList> bundleURLSchemes() const;
    void registerURLScheme(const QString& scheme);

private:
    const foundation::BundleInfo& bundle_;
    system::URLSchemeHandlers& handlers_;
};

} // namespace tessra::authenticator
