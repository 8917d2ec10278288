/*
 * Runs the external stone program as a local relay and keeps track of its process. Starting it
 * ends the previous relay, including one left by an earlier run and known from the pid file, waits
 * for that to go, builds the arguments for a direct or proxied route, and checks that the new
 * process survives its first second. Host and local port must be set before execute(). Processes
 * told to stop move to a retired list, which keeps their QProcess objects alive until they have
 * ended.
 */
#include "tessra/classic_volumes/QRVStoneExecutor.h"

#include "VolumesLog.h"

#include <tessra/classic_auth/ClientSettings.h>
#include <tessra/foundation/Clock.h>
#include <tessra/foundation/UserDefaults.h>
#include <tessra/system/ProcessList.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <limits>
#include <csignal>
#include <unistd.h>

namespace tessra::classic_volumes {
namespace {

const logging::Logger& logger()
{
    static const logging::Logger instance = volumesLogger(QStringLiteral("StoneExecutor"));
    return instance;
}

// How long the clean-up waits for the relays it ended to let go of the port.
constexpr int endWaitSteps = 300;
// Together with the step count this allows about three seconds: 300 steps of 10 ms.
constexpr unsigned long endWaitStepMs = 10;

struct Destination {
    QString host;
    int port = -1;
};

// The scheme is added so that QUrl can parse the text: "h:443" gives host "h" and port 443, and
// "h" alone gives port -1. A suffix after a slash is read as a path and does not disturb either
// value.
Destination destinationOf(const QString& hostPort)
{
    const QUrl url(QStringLiteral("https://") + hostPort);
    return { url.host(), url.port() };
}

// Accepts 1 to 65535. The range is checked before the cast, which would otherwise wrap 65536 to 0.
std::optional<quint16> tcpPort(const QString& text)
{
    const std::optional<qint64> port = classic_auth::parseDecimalPort(text);
    if (!port || *port <= 0 || *port > 65535) {
        return std::nullopt;
    }
    return static_cast<quint16>(*port);
}

} // namespace

QRVStoneExecutor::QRVStoneExecutor(StoneExecutorSettings settings)
    : m_settings(std::move(settings))
{
    // A folder given in the settings is kept. The default is a subfolder of the user's runtime
    // directory, or of the temporary directory when there is none.
    if (m_settings.runtimeFolder.isEmpty()) {
        QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (runtime.isEmpty()) {
            runtime = QDir::tempPath();
        }
        m_settings.runtimeFolder = runtime + QStringLiteral("/tessra");
    }
}

// The current relay is retired first so that one loop stops everything. Each process still running
// gets a polite request and up to three seconds.
QRVStoneExecutor::~QRVStoneExecutor()
{
    if (m_task) {
        retire(std::move(m_task));
    }
    for (const std::unique_ptr<QProcess>& process : m_retired) {
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            process->waitForFinished(3000); // QProcess kills what is left
        }
    }
}

QRVStoneExecutor& QRVStoneExecutor::sharedExecutor()
{
    static QRVStoneExecutor* const shared = new QRVStoneExecutor(); // lives as long as the process
    return *shared;
}

// A bare name is searched for in PATH; anything with a slash must be an executable file. An empty
// result means it cannot be launched. recordedRelay() compares command lines with this same path.
QString QRVStoneExecutor::stonePath() const
{
    if (!m_settings.stone.contains(QLatin1Char('/'))) {
        return QStandardPaths::findExecutable(m_settings.stone);
    }
    const QFileInfo info(m_settings.stone);
    return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
}

QString QRVStoneExecutor::pidFilePath() const
{
    return m_settings.runtimeFolder + QStringLiteral("/stone.pid");
}

// Tells whether the current relay is alive. A null m_task, as left behind by retire(), counts as
// not running.
bool QRVStoneExecutor::isRunning()
{
    if (!m_task) {
        return false;
    }
    // Reaps an ended relay: without an event loop the state would stay "running".
    m_task->waitForFinished(0);
    return m_task->state() != QProcess::NotRunning;
}

// Takes ownership of a process that may still be shutting down. Destroying a running QProcess
// would kill it and block, so it is parked here, and those that have ended are dropped on each
// call. It sends no signal itself: outside the destructor, callers call terminate() first when the
// process is running.
void QRVStoneExecutor::retire(std::unique_ptr<QProcess> task)
{
    m_retired.erase(std::remove_if(m_retired.begin(), m_retired.end(),
                        [](const std::unique_ptr<QProcess>& process) {
                            process->waitForFinished(0);
                            return process->state() == QProcess::NotRunning;
                        }),
        m_retired.end());
    m_retired.push_back(std::move(task));
}

// Replaces any running relay with a new one and blocks for at least a second on the successful
// path. Since the old relay is ended before the settings are checked, a failed call can leave no
// relay running.
bool QRVStoneExecutor::execute()
{
    TESSRA_LOG_INFO(logger(), "execute", QStringLiteral("[StoneExecutor][execute]"));
    if (isRunning()) {
        m_task->terminate();
        retire(std::move(m_task));
    }
    // Must come before the launch: it waits for the recorded relay to end, and the new one needs
    // the same port.
    terminteZombie();

    const auto fail = [] {
        TESSRA_LOG_ERROR(logger(), "execute", QStringLiteral("[StoneExecutor] execute fail!!"));
        return false;
    };
    const QString path = stonePath();
    if (path.isEmpty() || m_host.isEmpty() || m_sport.isEmpty()) {
        return fail();
    }
    // The folder is limited to its owner because the pid file in it decides which process is sent
    // a signal later.
    if (!QDir().mkpath(m_settings.runtimeFolder)
        || !QFile::setPermissions(
            m_settings.runtimeFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        return fail();
    }
    // A relay that ended by itself is still held in m_task, since the branch at the top moves away
    // a running one alone.
    if (m_task) {
        retire(std::move(m_task));
    }
    m_task = std::make_unique<QProcess>();
    m_task->setProgram(path);
    m_task->setArguments(launchArguments());
    // The relay writes to this process's own output and error streams, so no pipe has to be
    // drained.
    m_task->setProcessChannelMode(QProcess::ForwardedChannels);
    m_task->setInputChannelMode(QProcess::ForwardedInputChannel);
    m_task->start();
    if (!m_task->waitForStarted()) {
        return fail();
    }
    // Taken now because processId() returns 0 once the process has ended, and the handler below
    // needs the number at that point.
    const auto pid = static_cast<int>(m_task->processId());
    QObject::connect(m_task.get(), &QProcess::finished, [pid](int, QProcess::ExitStatus status) {
        TESSRA_LOG_INFO(logger(), "execute",
            (status == QProcess::NormalExit ? QStringLiteral("[StoneExecutor] Termination Reason: Exit (pid:%1)")
                                            : QStringLiteral("[StoneExecutor] Termination Reason: Uncaught Signal (pid:%1)"))
                .arg(pid));
    });

    TESSRA_LOG_INFO(logger(), "execute", QStringLiteral("[StoneExecutor] Wait a moment"));
    foundation::Clock& clock = m_settings.clock ? *m_settings.clock : foundation::defaultClock();
    // Gives a relay that quits during startup, for example because the port is taken, time to do
    // so before the check below. The clock can be supplied through the settings.
    clock.sleepFor(std::chrono::seconds(1));

    if (!isRunning()) {
        return fail();
    }
    // Compares the pid file with the process just started. The outcome selects the log message and
    // does not change the return value.
    const long found = processIdentifier();
    TESSRA_LOG_INFO(logger(), "execute",
        (found == pid ? QStringLiteral("[StoneExecutor] execute success!! (pid:%1 | %2)")
                      : QStringLiteral("[StoneExecutor] cloud not running? (pid:%1 | %2)"))
            .arg(pid)
            .arg(found));
    return true;
}

// Asks the relay to stop and returns without waiting; isRunning() is false from here on because
// m_task has been moved away.
void QRVStoneExecutor::terminate()
{
    TESSRA_LOG_INFO(logger(), "terminate", QStringLiteral("[StoneExecutor][terminate]"));
    if (isRunning()) {
        m_task->terminate();
        retire(std::move(m_task));
    }
}

// Returns the relay named by the pid file if that process can still be identified as ours. A
// missing or unreadable file, a bad number, or a process that fails a check gives no value.
std::optional<pid_t> QRVStoneExecutor::recordedRelay() const
{
    const QString path = stonePath();
    QFile file(pidFilePath());
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    bool ok = false;
    const qlonglong value = file.read(32).trimmed().toLongLong(&ok);
    // Zero and negative numbers must not get through: kill() would treat them as process groups
    // rather than one process. The upper bound keeps the cast from changing the value.
    if (!ok || value <= 0 || value > std::numeric_limits<pid_t>::max()) {
        return std::nullopt;
    }
    // The pid may have been given to another process since: it must still be
    // this user's relay, started from our program with our pid file.
    const std::optional<system::RunningProcess> process
        = system::runningProcess(static_cast<pid_t>(value), m_settings.procRoot);
    // Has to match the "-i" pair that launchArguments() puts first. The closing space relies on a
    // further argument following it, and keeps a longer file name with the same beginning from
    // matching.
    const QString marker = QStringLiteral(" -i ") + pidFilePath() + QLatin1Char(' ');
    if (!process || process->ownerUid != ::getuid() || !process->commandLine.startsWith(path + QLatin1Char(' '))
        || !process->commandLine.contains(marker)) {
        return std::nullopt;
    }
    return process->pid;
}

// Returns 0 when there is no recorded relay, a value recordedRelay() does not produce.
pid_t QRVStoneExecutor::processIdentifier() const
{
    return recordedRelay().value_or(0);
}

// Ends the relay recorded in the pid file, reports other programs holding the port, and waits for
// the ended relay to disappear. Programs found by port are just logged, not signalled.
void QRVStoneExecutor::terminteZombie()
{
    TESSRA_LOG_INFO(logger(), "terminteZombie",
        QStringLiteral("[StoneExecutor][terminteZombie] terminate %1").arg(stonePath()));
    // Only the relay our pid file names: a stone we did not start is never ours to end.
    std::vector<pid_t> relays;
    if (const std::optional<pid_t> recorded = recordedRelay()) {
        relays.push_back(*recorded);
    }
    std::vector<pid_t> ended;
    for (const pid_t pid : relays) {
        // A successful call means the signal was sent, not that the process is gone. Those that
        // could not be signalled are left out of the wait below.
        if (::kill(pid, SIGTERM) == 0) {
            ended.push_back(pid);
        }
    }
    const auto logEnded = [](const std::vector<pid_t>& pids) {
        if (pids.empty()) {
            return;
        }
        QStringList texts;
        for (const pid_t pid : pids) {
            texts << QString::number(pid);
        }
        TESSRA_LOG_INFO(logger(), "terminteZombie",
            QStringLiteral("[StoneExecutor][terminteZombie] result: %1").arg(texts.join(QLatin1Char(' '))));
    };
    logEnded(ended);

    TESSRA_LOG_INFO(logger(), "terminteZombie",
        QStringLiteral("[StoneExecutor][terminteZombie] terminate stone process which is using port number 25558 (or "
                       "25548)"));
    // If m_sport is not a usable port number, the port check is skipped; execute() itself tests
    // just for an empty text.
    if (const std::optional<quint16> port = tcpPort(m_sport)) {
        const system::PortListeners listeners = system::tcpListenersOnPort(*port, m_settings.procRoot);
        for (const pid_t pid : listeners.pids) {
            // A relay signalled above may still be listening at this moment, so it is not reported
            // as a foreign program.
            if (std::find(relays.begin(), relays.end(), pid) == relays.end()) {
                TESSRA_LOG_ERROR(logger(), "terminteZombie",
                    QStringLiteral("[StoneExecutor][terminteZombie] port %1 is held by another program (pid:%2); it "
                                   "keeps the port")
                        .arg(*port)
                        .arg(pid));
            }
        }
        if (listeners.unownedSockets > 0) {
            TESSRA_LOG_ERROR(logger(), "terminteZombie",
                QStringLiteral("[StoneExecutor][terminteZombie] port %1 is held by another user's program; it keeps "
                               "the port")
                    .arg(*port));
        }
    }
    // The new relay binds the same port: let the old ones go first.
    for (int step = 0; step < endWaitSteps; ++step) {
        // With nothing ended this is true at once, so the loop costs no time. If a relay outlasts
        // all the steps, the method returns anyway and the launch goes ahead.
        if (std::all_of(ended.begin(), ended.end(),
                [this](pid_t pid) { return system::processHasEnded(pid, m_settings.procRoot); })) {
            break;
        }
        QThread::msleep(endWaitStepMs);
    }
}

// Chooses the route: type 0 goes direct, type 2 with a script address asks that PAC script, and
// other cases use the system's proxies. When no proxy is found, the direct route is the fallback.
QStringList QRVStoneExecutor::stoneArguments() const
{
    const QStringList direct { m_host, QStringLiteral("127.0.0.1:") + m_sport };
    foundation::UserDefaults& defaults = m_settings.defaults ? *m_settings.defaults : foundation::UserDefaults::standard();
    const qint64 type = defaults.integer(kProxySelectedTypeKey);
    if (type == 0) {
        return direct;
    }
    const QString scriptAddress = defaults.string(kProxyPACURLStringKey).value_or(QString());
    const Destination destination = destinationOf(m_host);
    // The lookup is made for the bare host, without the destination's port.
    const QRVProxyConfiguration configuration(
        QUrl(QStringLiteral("https://") + destination.host), m_settings.proxyLookup);
    const std::optional<QStringList> proxies = type == 2 && !scriptAddress.isEmpty()
        ? configuration.proxiesWithPACScriptURL(QUrl(scriptAddress))
        : configuration.proxiesOfSystemConfiguration();
    if (!proxies || proxies->isEmpty()) {
        return direct;
    }
    TESSRA_LOG_INFO(logger(), "_stoneArguments",
        QStringLiteral("[StoneExecutor] proxies=%1").arg(proxies->join(QStringLiteral(", "))));
    // The first entry is used; later ones are not tried if it turns out to be unreachable.
    const QUrl proxy(proxies->first());
    // The proxied route writes both ports out explicitly, so neither can be left to a default.
    if (destination.host.isEmpty() || destination.port < 0 || proxy.host().isEmpty() || proxy.port() < 0) {
        TESSRA_LOG_ERROR(logger(), "_stoneArguments",
            QStringLiteral("[StoneExecutor] the destination %1 or the proxy %2 has no port; the relay goes direct")
                .arg(m_host, proxies->first()));
        return direct;
    }
    const QString inner = QStringLiteral("127.0.0.1:") + QString::number(m_settings.innerPort);
    // Two relays in one process, separated by "--". The first listens on the local port and passes
    // traffic with TLS to the inner port; the second listens there and reaches the destination
    // through the proxy. For destination "h:443" and proxy "p:8080", the second connects to
    // "p:8080/http" and sends "CONNECT h:443 HTTP/1.0", so TLS runs through the tunnel to the
    // destination. The request must remain one argument despite its spaces.
    return {
        inner + QStringLiteral("/ssl"),
        QStringLiteral("127.0.0.1:") + m_sport,
        QStringLiteral("--"),
        QStringLiteral("%1:%2/http").arg(proxy.host()).arg(proxy.port()),
        inner,
        QStringLiteral("CONNECT %1:%2 HTTP/1.0").arg(destination.host).arg(destination.port),
    };
}

// Options come first, the route last. The "-q" pairs switch on certificate verification against
// the configured CA file, and recordedRelay() depends on "-i" and the pid file standing between
// other arguments.
QStringList QRVStoneExecutor::launchArguments() const
{
    QStringList arguments { QStringLiteral("-i"), pidFilePath(), QStringLiteral("-q"), QStringLiteral("verify"),
        QStringLiteral("-q"), QStringLiteral("CAfile=") + m_settings.caFile };
    const QString name = destinationOf(m_host).host;
    // The server name is sent without the port, and left out when m_host does not yield a host.
    if (!name.isEmpty()) {
        arguments << QStringLiteral("-q") << QStringLiteral("servername=") + name;
    }
    return arguments + stoneArguments();
}

} // namespace tessra::classic_volumes
