/*
 * Builds one HTTP request at a time against a base URL, runs the event loop until Qt reports the
 * answer or a wait runs out, and hands back the status, the error and the parsed JSON. The setters
 * store state that later requests turn into headers, TLS settings and a timeout, so they must be
 * called before the request they are meant for, and they stay in force afterwards. The short send,
 * sendRaw and signIn all end in the long send, which does the work.
 */
#pragma once

#include "tessra/testing/EventLoop.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace tessra::testing {

// What a plain QNetworkAccessManager request to the fake service gave back.
struct ClientReply {
    // Check this first: when the wait runs out the other fields keep their defaults, so status 0
    // together with NoError does not mean success.
    bool finished = false;
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QJsonObject body;
};

// Sends requests with QNetworkAccessManager directly, waiting for each answer
// in the event loop.
class FakeServiceClient {
public:
    explicit FakeServiceClient(QUrl webBase)
        : m_webBase(std::move(webBase))
    {
    }

    void setBearer(const QString& token) { m_bearer = token; }
    void setDevice(const QByteArray& digest, const QByteArray& uuid)
    {
        m_digest = digest;
        m_uuid = uuid;
    }
    void setSslConfiguration(const QSslConfiguration& configuration) { m_ssl = configuration; }
    void setIgnoreSslErrors(bool ignore) { m_ignoreSslErrors = ignore; }
    void setTransferTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

    ClientReply send(const QByteArray& method, const QString& pathAndQuery, const QJsonObject& body = {},
        std::chrono::milliseconds wait = std::chrono::seconds(10))
    {
        QByteArray raw;
        return send(method, pathAndQuery, body, wait, raw);
    }

    // The answer's bytes as they came (empty when it did not finish).
    QByteArray sendRaw(const QByteArray& method, const QString& pathAndQuery)
    {
        QByteArray raw;
        send(method, pathAndQuery, {}, std::chrono::seconds(10), raw);
        return raw;
    }

    ClientReply send(const QByteArray& method, const QString& pathAndQuery, const QJsonObject& body,
        std::chrono::milliseconds wait, QByteArray& raw)
    {
        // A path that starts with a slash replaces the whole path of the base URL.
        QNetworkRequest request(m_webBase.resolved(QUrl(pathAndQuery)));
        request.setRawHeader("Accept", "application/json");
        request.setRawHeader("X-ZVW-CLIENT", "osx");
        if (!m_bearer.isEmpty()) {
            request.setRawHeader("Authorization", "Bearer " + m_bearer.toLatin1());
        }
        if (!m_digest.isEmpty()) {
            request.setRawHeader("X-DEVICE-DIGEST", m_digest);
        }
        if (!m_uuid.isEmpty()) {
            request.setRawHeader("X-DEVICE-UUID", m_uuid);
        }
        if (m_ssl) {
            request.setSslConfiguration(*m_ssl);
        }
        if (m_timeout) {
            request.setTransferTimeout(static_cast<int>(m_timeout->count()));
        }
        QByteArray payload;
        // An empty body object still goes out as {} for methods other than GET, DELETE included.
        if (method != "GET") {
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
            payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
        }
        // Qt leaves the returned reply to the caller, so the pointer frees it on both ways out of
        // this method.
        std::unique_ptr<QNetworkReply> reply(m_manager.sendCustomRequest(request, method, payload));
        // Must come before the event loop runs below, because the handshake errors are raised from
        // there.
        if (m_ignoreSslErrors) {
            reply->ignoreSslErrors();
        }
        ClientReply result;
        result.finished = processEventsUntil([&] { return reply->isFinished(); }, wait);
        // Leaves raw untouched, which is why the callers above pass in an empty array.
        if (!result.finished) {
            reply->abort();
            return result;
        }
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.error = reply->error();
        // readAll drains the reply, so the bytes are kept for both uses. Anything but a JSON
        // object gives an empty body.
        raw = reply->readAll();
        result.body = QJsonDocument::fromJson(raw).object();
        return result;
    }

    ClientReply signIn(const QJsonObject& fields, const QString& clientId, const QString& clientSecret)
    {
        QJsonObject body = fields;
        body.insert(QStringLiteral("client_id"), clientId);
        body.insert(QStringLiteral("client_secret"), clientSecret);
        // The two client fields overwrite what the caller passed, but a grant type given by the
        // caller stays, even one of the wrong type.
        if (!body.contains(QStringLiteral("grant_type"))) {
            body.insert(QStringLiteral("grant_type"), QStringLiteral("password"));
        }
        return send("POST", QStringLiteral("/oauth/token"), body);
    }

private:
    QNetworkAccessManager m_manager;
    QUrl m_webBase;
    QString m_bearer;
    QByteArray m_digest;
    QByteArray m_uuid;
    std::optional<QSslConfiguration> m_ssl;
    std::optional<std::chrono::milliseconds> m_timeout;
    bool m_ignoreSslErrors = false;
};

} // namespace tessra::testing
