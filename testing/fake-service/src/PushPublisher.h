#pragma once

#include <QList>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QString>

#include <functional>

namespace tessra::testing {

// The push server's application as the service's backend holds it.
struct PushApp {
    QString appId = QStringLiteral("app-id");
    QString key = QStringLiteral("app-key");
    QString secret = QStringLiteral("app-secret");
    // The push server's HTTP API (over TLS unless `tls` is false); port 0: no
    // server to publish to.
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 0;
    bool tls = true;
    // Trusted besides the system's authorities.
    QList<QSslCertificate> authorities;
};

// The hex HMAC-SHA256 of `message` under `secret`.
QByteArray pushSignature(const QString& secret, const QByteArray& message);

// Publishes events through the push server's HTTP API
// (POST /apps/<id>/events, signed with the app secret). Lives on the fake's
// thread; the answer arrives through its event loop.
class PushPublisher {
public:
    using Done = std::function<void(bool published, const QString& error)>;

    void setApp(PushApp app) { m_app = std::move(app); }
    const PushApp& app() const { return m_app; }

    // `data` is sent as the event's data text.
    void publish(const QString& channel, const QString& event, const QByteArray& data, Done done);

private:
    PushApp m_app;
    QNetworkAccessManager m_network;
};

} // namespace tessra::testing
