#pragma once

// What the benchmarks share: test data, memory figures, and a local nginx
// (dav PUT under /upload/) with its own configuration and folders.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <unistd.h>

namespace tessra::bench {

constexpr qint64 MiB = 1024 * 1024;

[[noreturn]] inline void fail(const QString& text)
{
    throw std::runtime_error(text.toStdString());
}

inline void writeFile(const QString& path, qint64 size, int seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        fail("cannot write " + path);
    }
    QByteArray block(static_cast<qsizetype>(std::min<qint64>(size, 4 * MiB)), '\0');
    for (qsizetype i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>((i * 131 + seed) % 251);
    }
    for (qint64 written = 0; written < size; written += block.size()) {
        file.write(block.constData(), std::min<qint64>(block.size(), size - written));
    }
}

// Runs this thread's event loop until `done` holds, asleep while nothing
// happens: a busy loop here would take a core from what is measured. A
// short tick looks at `done` again when it changes on another thread.
inline bool waitWithEvents(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    QTimer tick;
    tick.start(2);
    const QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The load average (1, 5 and 15 minutes) and the runnable/all tasks, as
// /proc/loadavg tells them.
inline QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    file.open(QIODevice::ReadOnly);
    return QString::fromLatin1(file.readAll()).section(u' ', 0, 3);
}

// A machine loaded like one running a parallel build: one stress-ng CPU
// worker per core for the object's lifetime (ended by stress-ng itself after
// `limit`, should this program die first).
class CpuLoad {
public:
    explicit CpuLoad(std::chrono::seconds limit = std::chrono::seconds(600))
        : m_workers(std::max(1, QThread::idealThreadCount()))
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start(QStringLiteral("stress-ng"),
            { QStringLiteral("--cpu"), QString::number(m_workers), QStringLiteral("--timeout"),
                QStringLiteral("%1s").arg(limit.count()), QStringLiteral("--quiet") });
        if (!m_process.waitForStarted()) {
            fail("stress-ng could not be started (see scripts/install-deps)");
        }
        // Its workers are running once the load shows among the runnable tasks.
        const QDeadlineTimer deadline(std::chrono::seconds(10));
        while (runnableTasks() < m_workers && !deadline.hasExpired()) {
            QThread::msleep(20);
        }
    }
    ~CpuLoad()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    CpuLoad(const CpuLoad&) = delete;
    CpuLoad& operator=(const CpuLoad&) = delete;

    int workers() const { return m_workers; }

private:
    static int runnableTasks() { return loadAverage().section(u' ', 3, 3).section(u'/', 0, 0).toInt(); }

    int m_workers;
    QProcess m_process;
};

// Wall time of `work`, with what earlier steps wrote already on disk so that
// their writeback does not land in this step's time.
template <class Work> double seconds(Work&& work)
{
    ::sync();
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e9;
}

// What starting the peer's programs costs, apart from their work: the best
// of a few runs of `emptyRun` (the same programs doing nothing). Ours runs in
// this process, started before timing; the peer's start is taken out of its
// time, so the two compare the work.
template <class Run> double startCost(Run&& emptyRun, int tries = 5)
{
    double best = 1e9;
    for (int i = 0; i < tries; ++i) {
        QElapsedTimer timer;
        timer.start();
        emptyRun();
        best = std::min(best, timer.nsecsElapsed() / 1e9);
    }
    return best;
}

// Resident set figures of this process, in bytes.
inline qint64 statusField(const char* name)
{
    QFile file("/proc/self/status");
    file.open(QIODevice::ReadOnly);
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(name)) {
            return line.mid(qstrlen(name)).trimmed().split(' ').first().toLongLong() * 1024;
        }
    }
    return 0;
}

inline void resetPeakMemory()
{
    QFile file("/proc/self/clear_refs");
    if (file.open(QIODevice::WriteOnly)) {
        file.write("5");
    }
}

class Nginx {
public:
    // `uploadExtra`: more directives for "location /upload/"; `serverExtra`:
    // more locations of the server.
    explicit Nginx(const QString& folder, const QString& uploadExtra = {}, const QString& serverExtra = {})
        : m_folder(folder)
    {
        for (const char* sub : { "www/upload", "body", "proxy", "fastcgi", "uwsgi", "scgi", "logs" }) {
            QDir().mkpath(m_folder + "/" + sub);
        }
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        m_port = probe.serverPort();
        probe.close();
        const QString user = geteuid() == 0 ? "user root root;\n" : QString();
        QFile config(m_folder + "/nginx.conf");
        config.open(QIODevice::WriteOnly);
        config.write(QString(
            "daemon off;\n%1worker_processes 4;\npid %2/nginx.pid;\nerror_log %2/logs/error.log;\n"
            "events { worker_connections 1024; }\n"
            "http {\n"
            "  access_log off;\n  sendfile on;\n  client_max_body_size 0;\n"
            "  client_body_temp_path %2/body;\n  proxy_temp_path %2/proxy;\n  fastcgi_temp_path %2/fastcgi;\n"
            "  uwsgi_temp_path %2/uwsgi;\n  scgi_temp_path %2/scgi;\n"
            "  server {\n    listen 127.0.0.1:%3;\n    root %2/www;\n"
            "    location /upload/ { dav_methods PUT; create_full_put_path on; %4 }\n"
            // The form is read whole before the answer; nothing is kept.
            "    location = /form { proxy_pass http://127.0.0.1:%3/accepted; proxy_pass_request_body off;"
            " proxy_set_header Content-Length \"\"; }\n"
            "    location = /accepted { return 200 \"ok\"; }\n"
            "%5"
            "  }\n}\n")
                         .arg(user, m_folder, QString::number(m_port), uploadExtra, serverExtra)
                         .toUtf8());
        config.close();
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start("nginx", { "-p", m_folder, "-c", m_folder + "/nginx.conf", "-e", m_folder + "/logs/error.log" });
        if (!m_process.waitForStarted()) {
            fail("nginx could not be started (see scripts/install-deps)");
        }
        for (int attempt = 0; attempt < 300; ++attempt) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, m_port);
            if (socket.waitForConnected(50)) {
                return;
            }
            if (m_process.state() == QProcess::NotRunning) {
                break;
            }
            QThread::msleep(10);
        }
        QFile log(m_folder + "/logs/error.log");
        log.open(QIODevice::ReadOnly);
        fail("nginx did not listen: " + QString::fromUtf8(log.readAll()));
    }
    ~Nginx()
    {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    QString url(const QString& path) const { return QString("http://127.0.0.1:%1/%2").arg(m_port).arg(path); }
    QString root() const { return m_folder + "/www"; }

private:
    QString m_folder;
    quint16 m_port = 0;
    QProcess m_process;
};

} // namespace tessra::bench
