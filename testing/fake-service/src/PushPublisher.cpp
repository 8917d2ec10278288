/*
 * Sends an event to the push server as a signed HTTP request and reports the outcome through a
 * callback. publish builds the body, hashes it into the query, signs method, path and query with
 * pushSignature and posts the result. The hash ties the body to the signature, so the posted bytes
 * must be those that were hashed.
 */
#include "PushPublisher.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QUrl>
#include <QUrlQuery>

namespace tessra::testing {

QByteArray pushSignature(const QString& secret, const QByteArray& message)
{
    return QMessageAuthenticationCode::hash(message, secret.toUtf8(), QCryptographicHash::Sha256).toHex();
}

// Without a port, `done` runs before this returns; otherwise it runs later, from the reply's
// finished signal. Callers must cope with both.
void PushPublisher::publish(const QString& channel, const QString& event, const QByteArray& data, Done done)
{
    if (m_app.port == 0) {
        done(false, QStringLiteral("no push server is set"));
        return;
    }
    // The data travels as a JSON string, not as nested JSON: {"a":1} is sent as "{\"a\":1}".
    const QByteArray body = QJsonDocument(QJsonObject { { QStringLiteral("name"), event },
                                              { QStringLiteral("channel"), channel },
                                              { QStringLiteral("data"), QString::fromUtf8(data) } })
                                .toJson(QJsonDocument::Compact);
    const QString path = QStringLiteral("/apps/%1/events").arg(m_app.appId);
    // The signed query: its keys in order, unencoded, as the server rebuilds it.
    const QString query = QStringLiteral("auth_key=%1&auth_timestamp=%2&auth_version=1.0&body_md5=%3")
                              .arg(m_app.key, QString::number(QDateTime::currentSecsSinceEpoch()),
                                  QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex()));
    const QByteArray signature = pushSignature(m_app.secret, "POST\n" + path.toUtf8() + "\n" + query.toUtf8());
    QUrl url;
    url.setScheme(m_app.tls ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(m_app.host);
    url.setPort(m_app.port);
    url.setPath(path);
    // Added after signing, since the signature cannot cover itself.
    url.setQuery(query + QStringLiteral("&auth_signature=") + QString::fromLatin1(signature));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (m_app.tls) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Added to a copy of the default configuration, so the system's authorities go on being
        // accepted.
        tls.addCaCertificates(m_app.authorities);
        request.setSslConfiguration(tls);
    }
    QNetworkReply* reply = m_network.post(request, body);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done = std::move(done)] {
        // Deferred, because the reply is still emitting the signal that runs this.
        reply->deleteLater();
        // Without an HTTP response the attribute is unset and the status reads 0, which counts as
        // a failure.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() == QNetworkReply::NoError && status / 100 == 2) {
            done(true, QString());
        } else {
            // The error holds the status, Qt's error text and at most 200 bytes of the server's
            // answer.
            done(false,
                QStringLiteral("%1 %2 %3").arg(QString::number(status), reply->errorString(),
                    QString::fromUtf8(reply->readAll().left(200))));
        }
    });
}

} // namespace tessra::testing
