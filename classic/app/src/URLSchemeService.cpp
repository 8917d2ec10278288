/*
 * Takes a URL text apart as it was written and links the application to the URL schemes its bundle
 * declares. WrittenURL::parse validates with QUrl but cuts the parts out of the text itself, and
 * the comparisons and path decoding then work on those parts. The service reads schemes and
 * identifier from the bundle, registers the application as default handler and accepts a
 * WrittenURL whose scheme the bundle lists. Bundle data it cannot do without ends the process
 * through buildFault.
 */
#include "tessra/classic_app/URLSchemeService.h"

#include "ClassicLog.h"

#include <tessra/logging/LogSystem.h>
#include <tessra/logging/LogText.h>

#include <QRegularExpression>
#include <QUrl>

#include <cstdlib>

namespace tessra::classic_app {
namespace {

logging::Logger serviceLogger()
{
    return classicLogger(QStringLiteral("URLSchemeService"));
}

// Never returns: qFatal ends the process, so the log is flushed before it.
[[noreturn]] void buildFault(const char* function, const QString& message)
{
    TESSRA_LOG_ERROR(serviceLogger(), function, message);
    logging::LogSystem::shared().flush();
    qFatal("%s", qPrintable(message));
}

} // namespace

std::optional<WrittenURL> WrittenURL::parse(const QString& text)
{
    // QUrl serves only as a check here. Its own accessors would give a lowercased scheme and host,
    // while the callers compare what was written.
    if (text.isEmpty() || !QUrl(text, QUrl::StrictMode).isValid()) {
        return std::nullopt;
    }
    // scheme ":" ["//" authority] path ["?" query] ["#" fragment]
    static const QRegularExpression shape(QStringLiteral(
        "^(?:([A-Za-z][A-Za-z0-9+.-]*):)?(?://([^/?#]*))?([^?#]*)(\\?[^#]*)?(#.*)?$"),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = shape.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    WrittenURL url;
    url.scheme = match.captured(1);
    url.encodedPath = match.captured(3);
    QString authority;
    if (match.capturedStart(2) >= 0) {
        authority = match.captured(2);
        // Drops a user name and password before host and display are built. Without an "@" the
        // index is -1, and mid(0) keeps the whole text.
        authority = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);
        // A port is no part of the host.
        QString host = authority;
        if (host.startsWith(QLatin1Char('['))) {
            host = host.left(host.indexOf(QLatin1Char(']')) + 1);
        }
        // An IPv6 address has colons of its own, so the search starts behind the bracket:
        // "[::1]:8080" is searched from index 5 and gives host "[::1]" and port "8080". A colon
        // with nothing after it leaves port unset.
        if (const qsizetype colon = authority.indexOf(QLatin1Char(':'), host.startsWith(QLatin1Char('[')) ? host.size() : 0);
            colon >= 0) {
            host = authority.left(colon);
            if (colon + 1 < authority.size()) {
                url.port = authority.mid(colon + 1);
            }
        }
        if (!host.isEmpty()) {
            url.host = host;
        }
    }
    url.display = logging::clippedForLog((url.scheme.isEmpty() ? QString() : url.scheme + QLatin1Char(':'))
        + (match.capturedStart(2) >= 0 ? QStringLiteral("//") + authority : QString()) + url.encodedPath
        + match.captured(4) + match.captured(5));
    return url;
}

QString WrittenURL::hostAndPort() const
{
    return host.value_or(QString()) + (port ? QLatin1Char(':') + *port : QString());
}

bool WrittenURL::namesWebHost(const QString& webFQDN) const
{
    if (!host) {
        return false;
    }
    const qsizetype bracket = webFQDN.lastIndexOf(QLatin1Char(']'));
    const qsizetype colon = webFQDN.lastIndexOf(QLatin1Char(':'));
    if (colon < 0 || colon < bracket) {
        return *host == webFQDN;
    }
    return hostAndPort() == webFQDN;
}

std::optional<QStringList> WrittenURL::pathComponents() const
{
    if (encodedPath.isEmpty()) {
        return QStringList {};
    }
    if (!encodedPath.startsWith(QLatin1Char('/'))) {
        return std::nullopt;
    }
    // "/a/b/" splits into "a", "b" and an empty part, which is the trailing slash and is dropped.
    // A lone "/" leaves only the root component.
    QStringList parts = encodedPath.mid(1).split(QLatin1Char('/'));
    if (parts.last().isEmpty()) {
        parts.removeLast();
    }
    QStringList components { QStringLiteral("/") };
    for (const QString& part : parts) {
        const QString decoded = QUrl::fromPercentEncoding(part.toUtf8());
        // Checked after decoding, so "%2E%2E" and "%2F" are refused like their plain forms, and so
        // is the empty part in "/a//b". One bad part refuses the whole path.
        if (decoded.isEmpty() || decoded == QLatin1String(".") || decoded == QLatin1String("..")
            || decoded.contains(QLatin1Char('/')) || decoded.contains(QChar(0))) {
            return std::nullopt;
        }
        components << decoded;
    }
    return components;
}

URLSchemeService::URLSchemeService(const foundation::BundleInfo& bundle, system::URLSchemeHandlers& handlers)
    : bundle_(bundle)
    , handlers_(handlers)
{
}

QStringList URLSchemeService::bundleURLSchemes() const
{
    const std::optional<system::BundleURLSchemes> found = system::firstBundleURLSchemes(bundle_);
    if (!found) {
        buildFault("bundleURLSchemes", QStringLiteral("[URLSchemeService] CFBundleURLTypes is not exist."));
    }
    for (int skipped = 0; skipped < found->entriesWithoutScheme; ++skipped) {
        TESSRA_LOG_INFO(
            serviceLogger(), "bundleURLSchemes", QStringLiteral("[URLSchemeService] CFBundleURLSchemes is not exist."));
    }
    return found->schemes;
}

QString URLSchemeService::bundleIdentifier() const
{
    const std::optional<QString> identifier = bundle_.identifier();
    if (!identifier || identifier->isEmpty()) {
        buildFault("register(withURLScheme:)", QStringLiteral("[URLSchemeService] Bundle.main.bundleIdentifier is nil."));
    }
    return *identifier;
}

void URLSchemeService::registerURLScheme(const QString& scheme)
{
    // Fetched before anything else, since both the question and the registration need it; a bundle
    // without one ends the process here.
    const QString identifier = bundleIdentifier();
    if (system::isDefaultHandler(handlers_, scheme, identifier)) {
        TESSRA_LOG_INFO(serviceLogger(), "register(withURLScheme:)",
            QStringLiteral("[URLSchemeService] Registered default app for \"%1\" URL scheme.").arg(scheme));
        return;
    }
    // The check above takes the bare identifier, but a handler is set by its desktop file name,
    // hence the suffix.
    const bool done = handlers_.setDefaultHandler(scheme, identifier + QStringLiteral(".desktop"));
    TESSRA_LOG_INFO(serviceLogger(), "register(withURLScheme:)",
        done ? QStringLiteral("[URLSchemeService] registURLScheme: Done")
             : QStringLiteral("[URLSchemeService] registURLScheme: Error"));
}

bool URLSchemeService::canHandleURL(const WrittenURL& url) const
{
    if (url.scheme.isEmpty()) {
        TESSRA_LOG_INFO(serviceLogger(), "canHandleURL(_:)",
            QStringLiteral("[URLSchemeService] [canHandleURL] url.scheme is nil."));
        return false;
    }
    // The comparison is case-sensitive. Asking for the schemes ends the process when the bundle
    // has no URL types, but a URL without a scheme has already been turned away.
    return bundleURLSchemes().contains(url.scheme);
}

} // namespace tessra::classic_app
