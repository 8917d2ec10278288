#pragma once

#include <tessra/classic_volumes/QRVStoneExecutor.h>
#include <tessra/foundation/Clock.h>
#include <tessra/system/ProcessList.h>
#include <tessra/testing/BackgroundChild.h>
#include <tessra/testing/TestCertificateAuthority.h>

#include <QFile>
#include <QSslKey>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

namespace tessra::classic_volumes::testing {

using tessra::testing::BackgroundChild;

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A TLS listener on 127.0.0.1 that answers each line reversed (openssl
// s_server -rev), with a certificate of the given authority.
struct TlsEchoPeer {
    std::optional<BackgroundChild> child;
    quint16 port = 0;

    static TlsEchoPeer start(const QString& folder, const tessra::testing::TlsIdentity& identity)
    {
        TlsEchoPeer peer;
        const QString certificate = folder + "/server.pem";
        const QString key = folder + "/server.key";
        if (!writeFile(certificate, identity.certificate.toPem()) || !writeFile(key, identity.privateKey.toPem())) {
            ADD_FAILURE() << "cannot write the echo peer's identity";
            return peer;
        }
        peer.port = tessra::testing::freeLoopbackPort().value_or(0);
        QString error;
        peer.child = BackgroundChild::start("openssl",
            { "s_server", "-quiet", "-rev", "-accept", QString("127.0.0.1:%1").arg(peer.port), "-cert", certificate,
                "-key", key },
            {}, QProcessEnvironment::systemEnvironment(), &error);
        if (!peer.child || !peer.child->waitForPort(peer.port)) {
            ADD_FAILURE() << "the TLS echo peer (openssl s_server) did not start: " << error.toStdString()
                          << (peer.child ? peer.child->output().toStdString() : std::string());
        }
        return peer;
    }
};

// tinyproxy on 127.0.0.1, letting CONNECT reach `connectPort` only.
struct ProxyPeer {
    std::optional<BackgroundChild> child;
    quint16 port = 0;

    static ProxyPeer start(const QString& folder, quint16 connectPort)
    {
        ProxyPeer peer;
        peer.port = tessra::testing::freeLoopbackPort().value_or(0);
        const QString config = folder + "/tinyproxy.conf";
        const QByteArray text = QString("Port %1\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nConnectPort %2\n"
                                        "LogLevel Info\nMaxClients 10\n")
                                    .arg(peer.port)
                                    .arg(connectPort)
                                    .toUtf8();
        if (!writeFile(config, text)) {
            ADD_FAILURE() << "cannot write the tinyproxy configuration";
            return peer;
        }
        QString error;
        peer.child = BackgroundChild::start(
            "tinyproxy", { "-d", "-c", config }, {}, QProcessEnvironment::systemEnvironment(), &error);
        if (!peer.child || !peer.child->waitForPort(peer.port)) {
            ADD_FAILURE() << "tinyproxy did not start: " << error.toStdString()
                          << (peer.child ? peer.child->output().toStdString() : std::string());
        }
        return peer;
    }
};

// Sends one line to 127.0.0.1:port and returns the answer ("" when the
// relay closes the connection without one).
inline QByteArray exchangeLine(quint16 port, const QByteArray& line)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(3000)) {
        return "(no connection)";
    }
    socket.write(line);
    socket.waitForBytesWritten(3000);
    QByteArray answer;
    while (!answer.endsWith('\n') && socket.waitForReadyRead(3000)) {
        answer += socket.readAll();
    }
    return answer;
}

enum class RelayOutcome { Listening, Ended };

// Runs execute() while another thread moves the manual clock past its
// one-second wait once the relay has reached `outcome` in real time.
inline bool executeOnManualClock(QRVStoneExecutor& executor, foundation::ManualClock& clock, quint16 sport,
    RelayOutcome outcome, const QString& procRoot = "/proc")
{
    std::thread advancer([&] {
        if (!clock.waitUntilScheduled(1)) {
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::vector<pid_t> relays
                = system::processIdsWithCommandLineContaining(" -i " + executor.pidFilePath() + " ", procRoot);
            const auto alive = std::count_if(
                relays.begin(), relays.end(), [&](pid_t pid) { return !system::processHasEnded(pid, procRoot); });
            if (outcome == RelayOutcome::Ended && alive == 0) {
                break;
            }
            if (outcome == RelayOutcome::Listening) {
                const std::vector<pid_t> listeners = system::tcpListenersOnPort(sport, procRoot).pids;
                if (std::any_of(relays.begin(), relays.end(), [&](pid_t pid) {
                        return std::find(listeners.begin(), listeners.end(), pid) != listeners.end();
                    })) {
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        clock.advance(std::chrono::seconds(1));
    });
    const bool result = executor.execute();
    advancer.join();
    return result;
}

} // namespace tessra::classic_volumes::testing
