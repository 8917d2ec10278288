/*
 * Gives a test a real HTTP server for the lifetime of one object. `start` writes the
 * configuration, spawns the process and polls until the port accepts a connection; `stop`, also
 * run by the destructor, ends the process and waits for it. Call `publish` and `url` after
 * `start`, which makes the document root and picks the port.
 */
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <chrono>
#include <csignal>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace tessra::network::testing {

// A lighttpd on 127.0.0.1 serving a temporary folder, with its own
// configuration; the test that needs it fails when it cannot start.
class LocalWebServer {
public:
    LocalWebServer() = default;
    // Runs before the members are destroyed, so the temporary folder outlasts the server that uses
    // it.
    ~LocalWebServer() { stop(); }
    LocalWebServer(const LocalWebServer&) = delete;
    LocalWebServer& operator=(const LocalWebServer&) = delete;

    // Empty on success, else why it could not start.
    QString start()
    {
        if (!m_folder.isValid()) {
            return QStringLiteral("no temporary folder");
        }
        QDir().mkpath(documentRoot());
        // Listening on port 0 lets the system pick a free port; the probe is closed again so that
        // lighttpd can bind it.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) {
            return QStringLiteral("no free port");
        }
        m_port = probe.serverPort();
        probe.close();
        const QString configuration = m_folder.filePath(QStringLiteral("lighttpd.conf"));
        QFile file(configuration);
        if (!file.open(QIODevice::WriteOnly)) {
            return QStringLiteral("cannot write the configuration");
        }
        // With the stat cache off, a file published again under the same name is seen at once.
        // `/moved/a.bin` redirects to `/a.bin`, and `/to-file` redirects out of HTTP to a file
        // URL. One `arg` call fills all the places together, so a percent sign in a path is not
        // taken for a place.
        file.write(QStringLiteral(
            "server.modules = (\"mod_staticfile\", \"mod_redirect\")\n"
            "server.document-root = \"%1\"\n"
            "server.bind = \"127.0.0.1\"\n"
            "server.port = %2\n"
            "server.errorlog = \"%3\"\n"
            "static-file.etags = \"enable\"\n"
            "server.stat-cache-engine = \"disable\"\n"
            "mimetype.assign = (\"\" => \"application/octet-stream\")\n"
            "url.redirect = (\"^/moved/(.*)$\" => \"/$1\", \"^/to-file$\" => \"file:///etc/passwd\")\n")
                       .arg(documentRoot(), QString::number(m_port), m_folder.filePath(QStringLiteral("error.log")))
                       .toUtf8());
        // Closing writes out what is buffered before lighttpd reads the file.
        file.close();
        // `-D` keeps lighttpd in the foreground, so the spawned pid is the server itself and
        // `stop` can signal it.
        std::vector<QByteArray> arguments { "lighttpd", "-D", "-f", QFile::encodeName(configuration) };
        // These pointers lead into `arguments`, which must stay unchanged until the spawn; the
        // null pointer added last ends the list.
        std::vector<char*> argv;
        for (QByteArray& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, "lighttpd", nullptr, nullptr, argv.data(), environ) != 0) {
            return QStringLiteral("lighttpd could not be started (is it installed? see scripts/install-deps)");
        }
        m_pid = pid;
        // A refused connection fails quickly, so 200 rounds last about 2 seconds from the 10 ms
        // sleeps, and about 12 if each connect uses its full 50 ms.
        for (int attempt = 0; attempt < 200; ++attempt) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, m_port);
            if (socket.waitForConnected(50)) {
                return {};
            }
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                // The process has been reaped, so its pid may be reused; zero keeps `stop` from
                // signalling it.
                m_pid = 0;
                return QStringLiteral("lighttpd ended at once: ") + errorLog();
            }
            QThread::msleep(10);
        }
        stop();
        return QStringLiteral("lighttpd did not listen in time: ") + errorLog();
    }

    void stop()
    {
        // Zero means nothing runs, and `kill` with pid 0 would signal the test's own process
        // group. This check also makes a second call harmless.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = 0;
        }
    }

    QString documentRoot() const { return m_folder.filePath(QStringLiteral("www")); }
    QUrl url(const QString& path) const
    {
        // `path` goes without a leading slash: `a.bin` gives `/a.bin` on the server.
        return QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(m_port).arg(path));
    }

    // Writes a file the server serves, with a modification time in the past
    // so that the server gives validators for it at once.
    bool publish(const QString& name, const QByteArray& content, std::chrono::seconds age = std::chrono::hours(1))
    {
        QFile file(QDir(documentRoot()).filePath(name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) {
            return false;
        }
        // Flushed first, since a later write would set the modification time back to now. The
        // default age dates the file 3600 seconds ago.
        return file.flush()
            && file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-age.count()), QFileDevice::FileModificationTime);
    }

private:
    QString errorLog() const
    {
        QFile file(m_folder.filePath(QStringLiteral("error.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir m_folder;
    quint16 m_port = 0;
    pid_t m_pid = 0;
};

} // namespace tessra::network::testing
