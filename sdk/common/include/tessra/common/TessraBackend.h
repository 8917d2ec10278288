#pragma once

#include <tessra/foundation/Error.h>

#include <QString>
#include <QUrl>

#include <optional>

namespace tessra::common {

// The service's environments. The raw value of each is its host name ("host"
// or "host:port"), which is also the identifier of the File Provider domain.
enum class TessraBackend { local, staging, production };

inline constexpr TessraBackend allBackends[] = { TessraBackend::local, TessraBackend::staging, TessraBackend::production };

// Where one environment is and the OAuth client this program is there.
struct BackendEndpoint {
    QString hostName;
    QString scheme = QStringLiteral("https");
    QString clientID;
    QString clientSecret;
};

// The build's endpoint (CMake cache variables), or the one a test put in force.
BackendEndpoint endpoint(TessraBackend backend);
QString rawValue(TessraBackend backend);
// Exact comparison of the raw values.
std::optional<TessraBackend> backendForRawValue(const QString& rawValue);
// The backend whose base URL is `url`'s scheme, host and port.
std::optional<TessraBackend> backendForBaseURL(const QUrl& url);

inline QString domain(TessraBackend backend)
{
    return rawValue(backend);
}
QUrl baseURL(TessraBackend backend);
// A page of the service's web site: the base URL followed by `path`.
QUrl pageURL(TessraBackend backend, const QString& path);

// The web page of a shared link for one of its access keys
// ("<web base>/s/<access key>").
QUrl sharedLinkURL(TessraBackend backend, const QString& accessKey);

// The shared defaults' domain matches no backend.
inline const QString tessraBackendErrorDomain = QStringLiteral("Common.TessraBackendError");
foundation::Error tessraBackendError();

// Puts another endpoint in force for one backend while it lives (tests point
// a backend at a fake service's ephemeral port). Not thread-safe against calls
// in flight.
class ScopedBackendOverride {
public:
    ScopedBackendOverride(TessraBackend backend, BackendEndpoint endpoint);
    ~ScopedBackendOverride();
    ScopedBackendOverride(const ScopedBackendOverride&) = delete;
    ScopedBackendOverride& operator=(const ScopedBackendOverride&) = delete;

private:
    TessraBackend m_backend;
    std::optional<BackendEndpoint> m_previous;
};

} // namespace tessra::common
