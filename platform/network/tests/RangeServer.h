#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <optional>

namespace tessra::network::testing {

// Serves one body over keep-alive connections with Range and If-Range, as
// storage does, and records what each request asked. One ranged request (the
// one whose range starts at `fault.first`) can misbehave. Runs on the event
// loop of the thread that makes it.
class RangeServer : public QObject {
public:
    enum class Misbehaviour {
        None,
        WholeBody, // a 200 with everything, as when the contents changed
        OtherRange, // a 206 for a range other than the one asked
        Cut, // the connection drops after `bytes` of the body
        Stall, // `bytes` of the body, then silence
    };
    struct Fault {
        Misbehaviour misbehaviour = Misbehaviour::None;
        qint64 first = -1;
        qint64 bytes = 0;
    };
    struct Asked {
        QByteArray range; // empty: the whole body
        QByteArray ifRange;
    };

    explicit RangeServer(QByteArray body)
        : m_body(std::move(body))
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
    }

    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/file").arg(m_server.serverPort())); }

    // The answers' head lines besides the length and range.
    QByteArray etag = "\"v1\"";
    bool acceptRanges = true;
    Fault fault;

    const QList<Asked>& asked() const { return m_asked; }
    // Ranged answers sent in full.
    int rangesAnswered() const { return m_rangesAnswered; }

private:
    void accept()
    {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            m_sockets.append(socket);
            auto received = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
                received->append(socket->readAll());
                for (qsizetype end = received->indexOf("\r\n\r\n"); end >= 0; end = received->indexOf("\r\n\r\n")) {
                    const QByteArray head = received->left(end);
                    received->remove(0, end + 4);
                    answer(socket, head);
                }
            });
        }
    }

    static QByteArray headerOf(const QByteArray& head, const QByteArray& name)
    {
        for (const QByteArray& line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name) {
                return line.mid(colon + 1).trimmed();
            }
        }
        return {};
    }

    void answer(QTcpSocket* socket, const QByteArray& head)
    {
        Asked asked { headerOf(head, "range"), headerOf(head, "if-range") };
        m_asked.append(asked);
        const qint64 size = m_body.size();
        qint64 first = 0;
        qint64 last = size - 1;
        bool partial = false;
        if (asked.range.startsWith("bytes=") && (asked.ifRange.isEmpty() || asked.ifRange == etag)) {
            const QList<QByteArray> bounds = asked.range.mid(6).split('-');
            first = bounds.value(0).toLongLong();
            last = bounds.value(1).isEmpty() ? size - 1 : std::min(bounds.value(1).toLongLong(), size - 1);
            partial = true;
        }
        const bool faulty = partial && fault.misbehaviour != Misbehaviour::None && first == fault.first;
        if (faulty && fault.misbehaviour == Misbehaviour::WholeBody) {
            partial = false;
            first = 0;
            last = size - 1;
        }
        const qint64 shownFirst = faulty && fault.misbehaviour == Misbehaviour::OtherRange ? first + 1 : first;
        QByteArray out = partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
        out += "Content-Length: " + QByteArray::number(last - shownFirst + 1) + "\r\n";
        if (partial) {
            out += "Content-Range: bytes " + QByteArray::number(shownFirst) + '-' + QByteArray::number(last) + '/'
                + QByteArray::number(size) + "\r\n";
        }
        if (acceptRanges) {
            out += "Accept-Ranges: bytes\r\n";
        }
        if (!etag.isEmpty()) {
            out += "ETag: " + etag + "\r\n";
        }
        out += "\r\n";
        const QByteArray body = m_body.mid(shownFirst, last - shownFirst + 1);
        if (faulty && (fault.misbehaviour == Misbehaviour::Cut || fault.misbehaviour == Misbehaviour::Stall)) {
            socket->write(out + body.left(fault.bytes));
            socket->flush();
            if (fault.misbehaviour == Misbehaviour::Cut) {
                socket->disconnectFromHost();
            }
            return;
        }
        socket->write(out + body);
        if (partial) {
            ++m_rangesAnswered;
        }
    }

    QTcpServer m_server;
    QList<QPointer<QTcpSocket>> m_sockets;
    QByteArray m_body;
    QList<Asked> m_asked;
    int m_rangesAnswered = 0;
};

} // namespace tessra::network::testing
