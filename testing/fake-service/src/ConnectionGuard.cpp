/*
 * Watches the servers passed to `guard` and the sockets found under the owner object, driven by a
 * ticking timer and by the signals of both. Each socket has a record of its open requests and of
 * the time since it was last active, which `requestStarted`, `answerWritten` and the socket's own
 * traffic refresh. A new connection or a tick probes for spare descriptors and may pause
 * accepting; only a tick lifts a pause or closes idle connections.
 */
#include "ConnectionGuard.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace tessra::testing {

// Finds out by trying: it duplicates stderr `count` times and closes the copies again. Only EMFILE
// and ENFILE mean a shortage; another failure, such as EBADF when stderr is closed, says nothing
// about room and counts as spare.
bool descriptorsSpare(int count)
{
    std::vector<int> probes;
    bool spare = true;
    for (int i = 0; i < count; ++i) {
        const int probe = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
        if (probe < 0) {
            spare = errno != EMFILE && errno != ENFILE;
            break;
        }
        probes.push_back(probe);
    }
    for (const int probe : probes) {
        ::close(probe);
    }
    return spare;
}

ConnectionGuard::ConnectionGuard(QObject& owner, std::chrono::milliseconds idleTimeout, QObject* parent)
    : QObject(parent)
    , m_owner(owner)
    , m_idleTimeout(idleTimeout)
{
    m_ticker.setInterval(tick);
    connect(&m_ticker, &QTimer::timeout, this, &ConnectionGuard::check);
    m_ticker.start();
}

void ConnectionGuard::guard(QTcpServer& server)
{
    // The pending limit is noted now, before a pause sets it to 0, because `check` restores this
    // value on resuming.
    m_servers.append({ &server, server.maxPendingConnections() });
    // Runs inside Qt's accept loop, after the HTTP server took the connection.
    connect(&server, &QTcpServer::newConnection, this, [this] {
        adoptNewConnections();
        if (!descriptorsSpare(reserve)) {
            pause();
        }
    });
}

void ConnectionGuard::requestStarted(QTcpSocket* socket)
{
    adoptNewConnections();
    const auto found = m_connections.find(socket);
    if (found != m_connections.end()) {
        ++found->requestsUnderWay;
        found->quietFor.start();
    }
}

void ConnectionGuard::answerWritten(QTcpSocket* socket)
{
    const auto found = m_connections.find(socket);
    if (found != m_connections.end()) {
        // An answer without a counted request must not push the count below 0, since
        // `closeIdleConnections` looks for exactly 0.
        found->requestsUnderWay = std::max(0, found->requestsUnderWay - 1);
        found->quietFor.start();
    }
}

void ConnectionGuard::adoptNewConnections()
{
    for (QTcpSocket* socket : m_owner.findChildren<QTcpSocket*>()) {
        if (m_connections.contains(socket)) {
            continue;
        }
        // Answers leave at once: a body written after its header must not
        // wait for the client's delayed acknowledgement.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        Connection connection { socket, {}, 0 };
        connection.quietFor.start();
        m_connections.insert(socket, connection);
        // The captured pointer serves only as the hash key here, as the socket is already being
        // destroyed.
        connect(socket, &QObject::destroyed, this, [this, socket] { m_connections.remove(socket); });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { touch(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { touch(socket); });
    }
}

void ConnectionGuard::touch(QTcpSocket* socket)
{
    const auto found = m_connections.find(socket);
    if (found != m_connections.end()) {
        found->quietFor.start();
    }
}

void ConnectionGuard::check()
{
    adoptNewConnections();
    // Idle connections go first, so that descriptors they free at once count in the probe that
    // follows.
    closeIdleConnections();
    const bool spare = descriptorsSpare(reserve);
    if (!spare && !m_paused) {
        pause();
    } else if (spare && m_paused) {
        m_paused = false;
        for (const Server& server : std::as_const(m_servers)) {
            if (server.server != nullptr) {
                server.server->setMaxPendingConnections(server.maxPending);
                server.server->resumeAccepting();
            }
        }
    }
}

void ConnectionGuard::closeIdleConnections()
{
    // Collected first because disconnecting can lead to a socket's destruction, whose handler
    // removes entries from the hash being walked.
    QList<QPointer<QTcpSocket>> idle;
    for (const Connection& connection : std::as_const(m_connections)) {
        if (connection.socket != nullptr && connection.requestsUnderWay == 0
            && connection.quietFor.elapsed() >= m_idleTimeout.count()) {
            idle.append(connection.socket);
        }
    }
    for (const QPointer<QTcpSocket>& socket : idle) {
        if (socket != nullptr) {
            socket->disconnectFromHost();
        }
    }
}

void ConnectionGuard::pause()
{
    m_paused = true;
    // No room for pending connections also ends the accept loop under way and
    // holds when taking a connection turns Qt's accepting back on.
    for (const Server& server : std::as_const(m_servers)) {
        if (server.server != nullptr) {
            server.server->setMaxPendingConnections(0);
            server.server->pauseAccepting();
        }
    }
}

} // namespace tessra::testing
