/*
 * Connects Qt's HTTP server to a single handler that receives each request as a plain record and
 * answers on the socket itself. handleRequest() copies the request and calls the handler, which
 * can answer at once through write() or later through writeRaw(). HttpAnswer turns a status with
 * JSON or raw bytes into the text of a response. The guard is told when a request starts and when
 * an answer is written, so code that answers should go through these two methods and not write to
 * the socket first.
 */
#include "HttpEndpoint.h"

#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace tessra::testing {

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 422:
        return "Unprocessable Entity";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        // A status without a phrase of its own still gets a valid line, such as "302 OK" or "409
        // Error"; clients go by the number.
        return status < 400 ? "OK" : "Error";
    }
}

// The names are in upper case, as comparisons elsewhere, such as the one for HEAD in
// FileStore::serve(), are exact.
QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    default:
        return "UNKNOWN";
    }
}

} // namespace

HttpAnswer HttpAnswer::json(int status, QJsonObject body)
{
    return HttpAnswer { status, std::move(body), {} };
}

HttpAnswer HttpAnswer::data(int status, QByteArray contentType, QByteArray bytes)
{
    HttpAnswer answer { status, {}, {} };
    answer.bytes = std::move(bytes);
    answer.contentType = std::move(contentType);
    return answer;
}

HttpAnswer HttpAnswer::error(int status, const QString& code, const QString& message, QJsonObject info)
{
    return json(status,
        QJsonObject { { QStringLiteral("code"), code }, { QStringLiteral("message"), message },
            { QStringLiteral("info"), std::move(info) } });
}

QByteArray HttpAnswer::serialize(bool closeConnection, bool withBody) const
{
    // Bytes that are set win over the JSON body even when empty: they give a length of 0, while an
    // empty JSON object gives "{}" and a length of 2.
    const QByteArray payload = bytes ? *bytes : QJsonDocument(body).toJson(QJsonDocument::Compact);
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    out += "Content-Type: " + contentType + "\r\n";
    // Counts the payload even when it is left out, since the answer to a HEAD request states the
    // length a GET would have.
    out += "Content-Length: " + QByteArray::number(payload.size()) + "\r\n";
    if (closeConnection) {
        out += "Connection: close\r\n";
    }
    for (const auto& [name, value] : headers) {
        out += name + ": " + value + "\r\n";
    }
    out += "\r\n";
    if (withBody) {
        out += payload;
    }
    return out;
}

HttpEndpoint::HttpEndpoint(Handler handler, std::chrono::milliseconds idleTimeout, QObject* parent)
    : QAbstractHttpServer(parent)
    , m_handler(std::move(handler))
    , m_guard(*this, idleTimeout)
{
}

// Returns the bound port, which matters when port 0 lets the system choose, or 0 on failure. The
// guard is attached after listening succeeds, because the server objects come from that step.
quint16 HttpEndpoint::listenOn(const QHostAddress& address, quint16 port)
{
    const quint16 bound = listen(address, port);
    if (bound != 0) {
        for (QTcpServer* server : servers()) {
            m_guard.guard(*server);
        }
    }
    return bound;
}

void HttpEndpoint::write(QTcpSocket* socket, const HttpAnswer& answer, bool closeConnection, bool withBody)
{
    m_guard.answerWritten(socket);
    socket->write(answer.serialize(closeConnection, withBody));
    // Sent now, as a server does: answers made in one turn of the loop for
    // several connections would otherwise all wait for the last of them.
    socket->flush();
    if (closeConnection) {
        // Later: closing may tear down the server's per-connection state while it is still in use.
        QTimer::singleShot(0, socket, [socket] { socket->disconnectFromHost(); });
    }
}

// For callers that build the head themselves and may send the body in pieces. It neither flushes
// nor closes, so ending the connection is up to the caller.
void HttpEndpoint::writeRaw(QTcpSocket* socket, const QByteArray& bytes)
{
    m_guard.answerWritten(socket);
    socket->write(bytes);
}

bool HttpEndpoint::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    RecordedRequest recorded;
    recorded.method = methodName(request.method());
    recorded.path = request.url().path();
    // Kept beside the decoded path, in which an encoded slash can no longer be told from a real
    // one.
    recorded.encodedPath = request.url().path(QUrl::FullyEncoded);
    recorded.query = request.query();
    for (const auto& [name, value] : request.headers()) {
        // Header names ignore case in HTTP. Lower case here lets code look them up by one
        // spelling, such as "range".
        recorded.headers.append({ name.toLower(), value });
    }
    recorded.body = request.body();
    recorded.bodySize = recorded.body.size();
    // Must come before the handler, which may write its answer before it returns; the guard would
    // otherwise hear of the answer before the request.
    m_guard.requestStarted(socket);
    m_handler(std::move(recorded), socket);
    // Tells Qt the request is taken even if no answer is written yet. Returning false would make
    // it call missingHandler(), which writes a 404.
    return true;
}

void HttpEndpoint::missingHandler(const QHttpServerRequest&, QTcpSocket* socket)
{
    m_guard.requestStarted(socket);
    write(socket, HttpAnswer::error(404, QStringLiteral("not_found"), QStringLiteral("No such endpoint.")), false);
}

} // namespace tessra::testing
