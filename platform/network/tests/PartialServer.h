#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace tessra::network::testing {

// Answers every request with a 200 that announces the whole body but sends
// only its first bytes, then drops the connection or goes silent. Runs on
// the event loop of the thread that makes it.
class PartialServer : public QObject {
public:
    enum class Ending { Drop, Stall };

    PartialServer(QByteArray head, QByteArray sent, Ending ending)
        : m_answer(std::move(head) + std::move(sent))
        , m_ending(ending)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
    }

    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/file").arg(m_server.serverPort())); }
    int requests() const { return m_requests; }

private:
    void accept()
    {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            m_sockets.append(socket);
            auto received = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
                received->append(socket->readAll());
                if (!received->contains("\r\n\r\n")) {
                    return;
                }
                ++m_requests;
                socket->write(m_answer);
                socket->flush();
                if (m_ending == Ending::Drop) {
                    socket->disconnectFromHost();
                }
            });
        }
    }

    QTcpServer m_server;
    QList<QPointer<QTcpSocket>> m_sockets;
    QByteArray m_answer;
    Ending m_ending;
    int m_requests = 0;
};

} // namespace tessra::network::testing
