#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <optional>

namespace tessra::zvwsdk {
class ZVWRestClient;
}

namespace tessra::classic_volumes {

// Where the system's proxy settings and the proxy scripts come from; tests
// replace the parts they stand in for.
struct ProxyLookupSettings {
    // GNOME's proxy settings; when the schema is not installed the
    // environment's https_proxy and http_proxy are read instead.
    QString proxySchema = QStringLiteral("org.gnome.system.proxy");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Evaluates a proxy script (Debian's libpacparser1).
    QString pactester = QStringLiteral("pactester");
    std::chrono::milliseconds scriptLoadTimeout { 10'000 };
    qint64 scriptMaxBytes = 1 << 20;
    // A script that loops would hold the caller for ever.
    std::chrono::milliseconds evaluationTimeout { 5'000 };
    // Loads http and https scripts; none: the shared client.
    zvwsdk::ZVWRestClient* client = nullptr;
};

// One look-up of the proxy through which the relay reaches `intendedURL`.
// A proxy list holds entries "scheme://host:port" (the port is left out
// when the settings give none); none means no proxy could be found.
class QRVProxyConfiguration {
public:
    explicit QRVProxyConfiguration(QUrl intendedURL, ProxyLookupSettings settings = {});

    const QUrl& intendedURL() const { return m_intendedURL; }

    // Automatic configuration first (its script decides), else the HTTPS
    // proxy, else the HTTP one.
    std::optional<QStringList> proxiesOfSystemConfiguration() const;
    // The script's "PROXY" and "HTTPS" entries in its order; an empty list
    // when it answers only with other kinds (DIRECT, SOCKS).
    std::optional<QStringList> proxiesWithPACScriptURL(const QUrl& scriptURL) const;
    // "http" for a script's "PROXY" entry, "https" for an "HTTPS" one; none
    // for every other kind.
    static std::optional<QString> protcolWithProxyType(const QString& type);

private:
    std::optional<QStringList> proxiesOfGSettings() const;
    std::optional<QStringList> proxiesOfEnvironment() const;
    std::optional<QByteArray> loadScript(const QUrl& scriptURL) const;

    QUrl m_intendedURL;
    ProxyLookupSettings m_settings;
};

} // namespace tessra::classic_volumes
