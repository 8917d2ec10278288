/*
 * Builds the web and API addresses from a scheme and a host text, and a printable text of the
 * settings. Both addresses go through one check, and settings that fail it give nullopt, which
 * apiBaseURL passes on.
 */
#include "tessra/zvwsdk/ZVWRestClientSettings.h"

namespace tessra::zvwsdk {

ZVWRestClientSettings::ZVWRestClientSettings(QString scheme, QString host, QString clientID, QString clientSecret)
    : m_scheme(std::move(scheme))
    , m_host(std::move(host))
    , m_clientID(std::move(clientID))
    , m_clientSecret(std::move(clientSecret))
{
}

std::optional<QUrl> ZVWRestClientSettings::baseURL() const
{
    // The comparison is case-sensitive, so "HTTPS" is refused as well.
    if (m_scheme != QStringLiteral("https") && m_scheme != QStringLiteral("http")) {
        return std::nullopt;
    }
    // The host text must name a host (and port) only: anything else would
    // move the requests somewhere the settings do not say.
    const QUrl url(m_scheme + QStringLiteral("://") + m_host, QUrl::StrictMode);
    // A trailing slash already counts as a path: "example.com/" is refused, "example.com:8443"
    // passes.
    if (!url.isValid() || url.host().isEmpty() || !url.path().isEmpty() || url.hasQuery() || url.hasFragment()
        || !url.userInfo().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

std::optional<QUrl> ZVWRestClientSettings::apiBaseURL() const
{
    auto url = baseURL();
    if (url) {
        url->setPath(QStringLiteral("/api/v1"));
    }
    return url;
}

QString ZVWRestClientSettings::description() const
{
    // The secret shows only as masked or empty. A single arg call fills all places in one pass, so
    // a "%1" inside the host stays as it is.
    return QStringLiteral("<ZVWRestClientSettings scheme=%1 host=%2 clientID=%3 clientSecret=%4 "
                          "allowInvalidCertificates=%5 clientKind=%6>")
        .arg(m_scheme, m_host, m_clientID, m_clientSecret.isEmpty() ? QString() : QStringLiteral("<masked>"),
            m_allowInvalidCertificates ? QStringLiteral("YES") : QStringLiteral("NO"), m_clientKind);
}

} // namespace tessra::zvwsdk
