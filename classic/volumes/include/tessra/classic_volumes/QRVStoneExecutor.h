#pragma once

#include "tessra/classic_volumes/QRVProxyConfiguration.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <memory>
#include <optional>
#include <vector>

class QProcess;

namespace tessra::foundation {
class Clock;
class UserDefaults;
} // namespace tessra::foundation

namespace tessra::classic_volumes {

inline const QString kProxySelectedTypeKey = QStringLiteral("QRVProxySelectedTypeKey");
inline const QString kProxyPACURLStringKey = QStringLiteral("QRVProxyPACURLStringKey");

struct StoneExecutorSettings {
    // The relay program: a name looked up on PATH, or a path.
    QString stone = QStringLiteral("stone");
    // The authorities the relay trusts for the destination's certificate.
    QString caFile = QStringLiteral("/etc/ssl/certs/ca-certificates.crt");
    // Holds the relay's pid file, whose path in its arguments marks our
    // relays in the process list; empty: $XDG_RUNTIME_DIR/tessra.
    QString runtimeFolder;
    // The inner hop of the proxy vector.
    quint16 innerPort = 25557;
    // None: the default clock and the standard defaults.
    foundation::Clock* clock = nullptr;
    foundation::UserDefaults* defaults = nullptr;
    ProxyLookupSettings proxyLookup;
    QString procRoot = QStringLiteral("/proc");
};

// Starts and stops the local TLS relay `stone` that the AFP client reaches
// the service through. Used from the main thread only.
class QRVStoneExecutor {
public:
    explicit QRVStoneExecutor(StoneExecutorSettings settings = {});
    ~QRVStoneExecutor();
    QRVStoneExecutor(const QRVStoneExecutor&) = delete;
    QRVStoneExecutor& operator=(const QRVStoneExecutor&) = delete;

    static QRVStoneExecutor& sharedExecutor();

    // The full path of the relay program, empty when there is none.
    QString stonePath() const;
    QString pidFilePath() const;

    const QString& host() const { return m_host; }
    void setHost(const QString& host) { m_host = host; }
    const QString& sport() const { return m_sport; }
    void setSport(const QString& sport) { m_sport = sport; }
    QProcess* task() const { return m_task.get(); }

    bool isRunning();
    // Ends leftovers, launches the relay and tells whether it still runs a
    // second later (on the clock). Blocks the calling thread meanwhile.
    bool execute();
    void terminate();
    // The relay our pid file names while it is still ours, 0 when none.
    pid_t processIdentifier() const;
    // Ends the relay our pid file names (an earlier run's leftover or ours);
    // whatever else listens on the secure port keeps it.
    void terminteZombie();

    // The relay's destination vector, direct or through the proxy.
    QStringList stoneArguments() const;
    // What the relay is started with: the pid file, the certificate and name
    // checks, then stoneArguments().
    QStringList launchArguments() const;

private:
    // The pid in our pid file, when that process is still this user's relay
    // started from our program with that pid file.
    std::optional<pid_t> recordedRelay() const;
    void retire(std::unique_ptr<QProcess> task);

    StoneExecutorSettings m_settings;
    QString m_host;
    QString m_sport;
    std::unique_ptr<QProcess> m_task;
    // Relays asked to end and not yet reaped.
    std::vector<std::unique_ptr<QProcess>> m_retired;
};

} // namespace tessra::classic_volumes
