/*
 * Reads the URL schemes declared in the bundle and makes this program their default handler on the
 * desktop. The caller first fetches the list, then registers its schemes one by one; a scheme
 * already held by this program is left alone. Failures to register are logged and not returned.
 */
#include "URLSchemeService.h"

#include <tessra/authenticator/Logger.h>

namespace tessra::authenticator {
namespace {

logging::Logger serviceLogger()
{
    return componentLogger(QStringLiteral("URLSchemeService"));
}

} // namespace

// Both arguments are kept by reference and must outlive the service.
URLSchemeService::URLSchemeService(const foundation::BundleInfo& bundle, system::URLSchemeHandlers& handlers)
    : bundle_(bundle)
    , handlers_(handlers)
{
}

std::optional<QStringList> URLSchemeService::bundleURLSchemes() const
{
    const std::optional<system::BundleURLSchemes> found = system::firstBundleURLSchemes(bundle_);
    if (!found) {
        TESSRA_LOG_ERROR(serviceLogger(), "bundleURLSchemes",
            QStringLiteral("[URLSchemeService] CFBundleURLTypes is not exist."));
        return std::nullopt;
    }
    // Logs one line per entry without a scheme, so two such entries give two lines; the schemes of
    // the others are still returned.
    for (int skipped = 0; skipped < found->entriesWithoutScheme; ++skipped) {
        TESSRA_LOG_INFO(
            serviceLogger(), "bundleURLSchemes", QStringLiteral("[URLSchemeService] CFBundleURLSchemes is not exist."));
    }
    return found->schemes;
}

void URLSchemeService::registerURLScheme(const QString& scheme)
{
    // An identifier "org.example.app" gives "org.example.app.desktop". A missing one would leave
    // just ".desktop", so the launch checks for the identifier before it calls this.
    const QString desktopId = bundle_.identifier().value_or(QString()) + QStringLiteral(".desktop");
    if (system::isDefaultHandler(handlers_, scheme, bundle_.identifier().value_or(QString()))) {
        TESSRA_LOG_INFO(serviceLogger(), "register(withURLScheme:)",
            QStringLiteral("[URLSchemeService] Registered default app for \"%1\" URL scheme.").arg(scheme));
        return;
    }
    // The result only picks the log text, so a refused registration does not stop the launch.
    if (handlers_.setDefaultHandler(scheme, desktopId)) {
        TESSRA_LOG_INFO(
            serviceLogger(), "register(withURLScheme:)", QStringLiteral("[URLSchemeService] registURLScheme: Done"));
    } else {
        TESSRA_LOG_INFO(
            serviceLogger(), "register(withURLScheme:)", QStringLiteral("[URLSchemeService] registURLScheme: Error"));
    }
}

} // namespace tessra::authenticator
