/*
 * Answers the host, scheme and client credentials of each backend and builds URLs from them. Every
 * lookup goes through endpoint(), which prefers an override and otherwise takes the values set at
 * build time, so names, URLs and reverse lookups all follow a ScopedBackendOverride while it
 * lives.
 */
#include "tessra/common/TessraBackend.h"

#include <map>
#include <mutex>

namespace tessra::common {

namespace {

// Guards the map below. It is not recursive, so code that holds it must not call endpoint() or a
// function built on it, or it would deadlock.
std::mutex overridesMutex;
std::map<TessraBackend, BackendEndpoint>& overrides()
{
    // Created on first use, so it also works while other static objects are being initialised.
    static std::map<TessraBackend, BackendEndpoint> map;
    return map;
}

BackendEndpoint built(TessraBackend backend)
{
    switch (backend) {
    case TessraBackend::local:
        return { QStringLiteral(TESSRA_FP_LOCAL_HOST), QStringLiteral(TESSRA_FP_LOCAL_SCHEME),
            QStringLiteral(TESSRA_FP_CLIENT_ID), QStringLiteral(TESSRA_FP_CLIENT_SECRET) };
    case TessraBackend::staging:
        return { QStringLiteral(TESSRA_FP_STAGING_HOST), QStringLiteral(TESSRA_FP_STAGING_SCHEME),
            QStringLiteral(TESSRA_FP_CLIENT_ID), QStringLiteral(TESSRA_FP_CLIENT_SECRET) };
    case TessraBackend::production:
        break;
    }
    return { QStringLiteral(TESSRA_FP_PRODUCTION_HOST), QStringLiteral(TESSRA_FP_PRODUCTION_SCHEME),
        QStringLiteral(TESSRA_FP_CLIENT_ID), QStringLiteral(TESSRA_FP_CLIENT_SECRET) };
}

} // namespace

BackendEndpoint endpoint(TessraBackend backend)
{
    std::lock_guard lock(overridesMutex);
    const auto found = overrides().find(backend);
    // Returned as a copy, which stays valid after the lock is released and the override has ended.
    return found != overrides().end() ? found->second : built(backend);
}

QString rawValue(TessraBackend backend)
{
    return endpoint(backend).hostName;
}

std::optional<TessraBackend> backendForRawValue(const QString& value)
{
    // The host must match exactly. If two backends share one, the first in allBackends is
    // answered.
    for (const TessraBackend backend : allBackends) {
        if (rawValue(backend) == value) {
            return backend;
        }
    }
    return std::nullopt;
}

std::optional<TessraBackend> backendForBaseURL(const QUrl& url)
{
    for (const TessraBackend backend : allBackends) {
        const QUrl base = baseURL(backend);
        if (base.scheme() == url.scheme() && base.host() == url.host() && base.port() == url.port()) {
            return backend;
        }
    }
    return std::nullopt;
}

QUrl baseURL(TessraBackend backend)
{
    const BackendEndpoint point = endpoint(backend);
    return QUrl(point.scheme + QStringLiteral("://") + point.hostName);
}

QUrl pageURL(TessraBackend backend, const QString& path)
{
    QUrl url = baseURL(backend);
    // The default mode takes the path as decoded text, so a percent sign in it is encoded as %25.
    url.setPath(path);
    return url;
}

QUrl sharedLinkURL(TessraBackend backend, const QString& accessKey)
{
    QUrl url = baseURL(backend);
    // Encoding the key first keeps it in one segment: "a/b" becomes /s/a%2Fb. Tolerant mode leaves
    // that %2F alone, where the default mode would encode its percent sign again.
    url.setPath(QStringLiteral("/s/") + QString::fromLatin1(QUrl::toPercentEncoding(accessKey)), QUrl::TolerantMode);
    return url;
}

foundation::Error tessraBackendError()
{
    return foundation::Error::withDescription(
        tessraBackendErrorDomain, 1, QStringLiteral("Could not create TessraBackend"));
}

ScopedBackendOverride::ScopedBackendOverride(TessraBackend backend, BackendEndpoint endpoint)
    : m_backend(backend)
{
    std::lock_guard lock(overridesMutex);
    const auto found = overrides().find(backend);
    // Keeps an outer override so that nested ones can restore it. They must end in reverse order.
    if (found != overrides().end()) {
        m_previous = found->second;
    }
    overrides()[backend] = std::move(endpoint);
}

ScopedBackendOverride::~ScopedBackendOverride()
{
    std::lock_guard lock(overridesMutex);
    if (m_previous) {
        overrides()[m_backend] = *m_previous;
    } else {
        // No earlier override existed, so the build-time values apply again.
        overrides().erase(m_backend);
    }
}

} // namespace tessra::common
