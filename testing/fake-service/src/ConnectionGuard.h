#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>

class QTcpServer;
class QTcpSocket;

namespace tessra::testing {

// Keeps a server answering when file descriptors run out. Qt's server treats
// a failed accept for want of descriptors as a passing error and retries at
// once, for ever. This pauses accepting while fewer than `reserve`
// descriptors are spare (the rest of the process, sanitizers included, needs
// some), resumes on a later tick once they are, and closes keep-alive
// connections that have been idle (no request under way) for longer than the
// idle timeout.
class ConnectionGuard : public QObject {
    Q_OBJECT
public:
    // The connections are looked for among the children of `owner`.
    ConnectionGuard(QObject& owner, std::chrono::milliseconds idleTimeout, QObject* parent = nullptr);

    void guard(QTcpServer& server);

    // A request arrived on the connection / its answer was written.
    void requestStarted(QTcpSocket* socket);
    void answerWritten(QTcpSocket* socket);

    bool isPaused() const { return m_paused; }

    static constexpr std::chrono::milliseconds tick { 250 };
    static constexpr int reserve = 8;

private:
    struct Connection {
        QPointer<QTcpSocket> socket;
        QElapsedTimer quietFor;
        int requestsUnderWay = 0;
    };

    void adoptNewConnections();
    void touch(QTcpSocket* socket);
    void check();
    void closeIdleConnections();
    void pause();

    QObject& m_owner;
    std::chrono::milliseconds m_idleTimeout;
    struct Server {
        QPointer<QTcpServer> server;
        int maxPending = 30;
    };
    QList<Server> m_servers;
    QHash<QTcpSocket*, Connection> m_connections;
    QTimer m_ticker;
    bool m_paused = false;
};

// Whether the process can still open `count` more descriptors.
bool descriptorsSpare(int count);

} // namespace tessra::testing
