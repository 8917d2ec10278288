#pragma once

#include "tessra/testing/RequestLog.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>

#include <functional>

class QTcpSocket;

namespace tessra::testing {

// An answer of the fake service, written to the socket by hand so that it can
// also be written late, or not at all.
struct HttpAnswer {
    int status = 200;
    QJsonObject body;
    QList<QPair<QByteArray, QByteArray>> headers;

    static HttpAnswer json(int status, QJsonObject body);
    static HttpAnswer error(int status, const QString& code, const QString& message, QJsonObject info = {});
    QByteArray serialize(bool closeConnection) const;
};

// The HTTP server: Qt's parser and TLS set-up, our own routing and writing.
class HttpEndpoint : public QAbstractHttpServer {
    Q_OBJECT
public:
    using Handler = std::function<void(RecordedRequest, QTcpSocket*)>;

    explicit HttpEndpoint(Handler handler, QObject* parent = nullptr);

    // Writes the answer; closes the connection after it when the request asked to.
    static void write(QTcpSocket* socket, const HttpAnswer& answer, bool closeConnection);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    Handler m_handler;
};

} // namespace tessra::testing
