#pragma once

#include "tessra/testing/ChildProcess.h"

#include <QByteArray>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <QThread>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tessra::testing {

// A port on 127.0.0.1 that was free a moment ago (the kernel's pick for an
// ephemeral bind), for peers that must be told their port up front.
inline std::optional<quint16> freeLoopbackPort()
{
    const int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
    if (descriptor < 0) {
        return std::nullopt;
    }
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    std::optional<quint16> port;
    if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
        && ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(descriptor);
    return port;
}

// Whether something accepts TCP connections on 127.0.0.1:port right now.
inline bool loopbackPortAccepts(quint16 port)
{
    const int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
    if (descriptor < 0) {
        return false;
    }
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool accepted = ::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(descriptor);
    return accepted;
}

// A peer program (a server) that runs beside a test: started with an
// argument list (never a shell), its standard output and error kept in a
// temporary file for failure messages, stopped by its pid when the object
// goes. Started with posix_spawn for the reason given in ChildProcess.h.
class BackgroundChild {
public:
    // Looks `program` up on PATH. Errors come back as an empty result and a
    // text in `error`.
    static std::optional<BackgroundChild> start(const QString& program, const QStringList& arguments,
        const QString& folder = {}, const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
        QString* error = nullptr)
    {
        auto output = std::make_unique<QTemporaryFile>();
        if (!output->open()) {
            if (error) {
                *error = QStringLiteral("cannot create the output file of %1").arg(program);
            }
            return std::nullopt;
        }
        pid_t child = 0;
        const int spawned = detail::spawnChild(&child, program, arguments, environment, folder, output->fileName(),
            detail::CapturedOutput::StandardOutputAndError);
        if (spawned != 0) {
            if (error) {
                *error = QStringLiteral("cannot start %1: %2").arg(program, QString::fromLocal8Bit(strerror(spawned)));
            }
            return std::nullopt;
        }
        return BackgroundChild(child, std::move(output));
    }

    BackgroundChild(BackgroundChild&& other) noexcept
        : m_pid(std::exchange(other.m_pid, 0))
        , m_output(std::move(other.m_output))
    {
    }
    BackgroundChild& operator=(BackgroundChild&& other) noexcept
    {
        if (this != &other) {
            stop();
            m_pid = std::exchange(other.m_pid, 0);
            m_output = std::move(other.m_output);
        }
        return *this;
    }
    BackgroundChild(const BackgroundChild&) = delete;
    BackgroundChild& operator=(const BackgroundChild&) = delete;
    ~BackgroundChild() { stop(); }

    pid_t pid() const { return m_pid; }

    // False once the child has ended (it is reaped then).
    bool isRunning()
    {
        if (m_pid == 0) {
            return false;
        }
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = 0;
            return false;
        }
        return true;
    }

    // Polls until the child accepts connections on 127.0.0.1:port; false
    // when it ends first or the timeout passes.
    bool waitForPort(quint16 port, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (isRunning()) {
            if (loopbackPortAccepts(port)) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            QThread::msleep(20);
        }
        return false;
    }

    bool sendSignal(int signalNumber) { return m_pid != 0 && ::kill(m_pid, signalNumber) == 0; }

    // Lowers the child's limit of open files, soft and hard.
    bool limitOpenFiles(rlim_t count) const
    {
        const struct rlimit limit { count, count };
        return m_pid != 0 && ::prlimit(m_pid, RLIMIT_NOFILE, &limit, nullptr) == 0;
    }

    // Waits for the child's end: its exit code, or -1 when it did not end
    // normally within the timeout (it keeps running then).
    int waitForExit(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (m_pid != 0) {
            int status = 0;
            const pid_t ended = ::waitpid(m_pid, &status, WNOHANG);
            if (ended == m_pid) {
                m_pid = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (ended < 0 || std::chrono::steady_clock::now() >= deadline) {
                return -1;
            }
            QThread::msleep(5);
        }
        return -1;
    }

    // SIGTERM, then SIGKILL when the child is still there after `grace`;
    // always reaps it.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(3))
    {
        if (m_pid == 0) {
            return;
        }
        ::kill(m_pid, SIGCONT);
        ::kill(m_pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + grace;
        while (isRunning() && std::chrono::steady_clock::now() < deadline) {
            QThread::msleep(10);
        }
        kill();
    }

    // SIGKILL at once, as a crash would end it; reaps it.
    void kill()
    {
        if (m_pid == 0) {
            return;
        }
        ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
        m_pid = 0;
    }

    // Everything the child wrote to its standard output and error so far.
    QByteArray output() const
    {
        if (!m_output) {
            return {};
        }
        QFile file(m_output->fileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    BackgroundChild(pid_t pid, std::unique_ptr<QTemporaryFile> output)
        : m_pid(pid)
        , m_output(std::move(output))
    {
    }

    pid_t m_pid = 0;
    std::unique_ptr<QTemporaryFile> m_output;
};

} // namespace tessra::testing
