#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace tessra::zvwsdk {

// Where the client sends its requests and as which OAuth client. `host` may
// carry a port ("127.0.0.1:8443").
class ZVWRestClientSettings {
public:
    ZVWRestClientSettings(QString scheme, QString host, QString clientID, QString clientSecret);

    const QString& scheme() const { return m_scheme; }
    const QString& host() const { return m_host; }
    const QString& clientID() const { return m_clientID; }
    const QString& clientSecret() const { return m_clientSecret; }

    // Accept a server certificate that fails verification, for this host only.
    bool allowInvalidCertificates() const { return m_allowInvalidCertificates; }
    void setAllowInvalidCertificates(bool allow) { m_allowInvalidCertificates = allow; }

    // The kind of client sent as X-ZVW-CLIENT ("osx", "fileprovider").
    const QString& clientKind() const { return m_clientKind; }
    void setClientKind(QString kind) { m_clientKind = std::move(kind); }

    // "<scheme>://<host>", or nothing when that is not an http(s) address
    // without path, query or user part.
    std::optional<QUrl> baseURL() const;
    // The API base: the web base followed by "/api/v1".
    std::optional<QUrl> apiBaseURL() const;

    // Names every field; the client secret is masked.
    QString description() const;

    bool operator==(const ZVWRestClientSettings& other) const = default;

private:
    QString m_scheme;
    QString m_host;
    QString m_clientID;
    QString m_clientSecret;
    bool m_allowInvalidCertificates = false;
    QString m_clientKind = QStringLiteral("osx");
};

} // namespace tessra::zvwsdk
