#pragma once

#include "ConnectionGuard.h"
#include "tessra/testing/RequestLog.h"

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>

#include <chrono>
#include <functional>
#include <optional>

class QTcpSocket;

namespace tessra::testing {

// An answer of the fake service, written to the socket by hand so that it can
// also be written late, or not at all.
struct HttpAnswer {
    int status = 200;
    QJsonObject body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // When set, the body is these bytes of this type instead of the object.
    std::optional<QByteArray> bytes = std::nullopt;
    QByteArray contentType = "application/json";

    static HttpAnswer json(int status, QJsonObject body);
    static HttpAnswer data(int status, QByteArray contentType, QByteArray bytes);
    static HttpAnswer error(int status, const QString& code, const QString& message, QJsonObject info = {});
    // Without the body (the answer to HEAD), the headers stay as they are.
    QByteArray serialize(bool closeConnection, bool withBody = true) const;
};

// The HTTP server: Qt's parser and TLS set-up, our own routing and writing.
class HttpEndpoint : public QAbstractHttpServer {
    Q_OBJECT
public:
    using Handler = std::function<void(RecordedRequest, QTcpSocket*)>;

    HttpEndpoint(Handler handler, std::chrono::milliseconds idleTimeout, QObject* parent = nullptr);

    // Listens on the address; the port, or 0 when it cannot.
    quint16 listenOn(const QHostAddress& address, quint16 port);

    // Writes the answer; closes the connection after it when the request asked to.
    void write(QTcpSocket* socket, const HttpAnswer& answer, bool closeConnection, bool withBody = true);

    // Writes bytes of an answer the caller frames itself (a streamed body).
    void writeRaw(QTcpSocket* socket, const QByteArray& bytes);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    Handler m_handler;
    ConnectionGuard m_guard;
};

} // namespace tessra::testing
