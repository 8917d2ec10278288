#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <QThread>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

namespace tessra::testing {

struct ChildRun {
    bool finished = false; // ended within the timeout
    bool normalExit = false;
    int exitCode = -1;
    QByteArray standardError = {};

    bool succeeded() const { return finished && normalExit && exitCode == 0; }
};

namespace detail {

// The argument and environment vectors of posix_spawn, with the bytes they point into.
struct SpawnArguments {
    SpawnArguments(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
    {
        argumentBytes.push_back(QFile::encodeName(program));
        for (const QString& argument : arguments) {
            argumentBytes.push_back(argument.toLocal8Bit());
        }
        for (const QString& entry : environment.toStringList()) {
            environmentBytes.push_back(entry.toLocal8Bit());
        }
        argv = pointers(argumentBytes);
        envp = pointers(environmentBytes);
    }
    SpawnArguments(const SpawnArguments&) = delete;
    SpawnArguments& operator=(const SpawnArguments&) = delete;

    std::vector<QByteArray> argumentBytes;
    std::vector<QByteArray> environmentBytes;
    std::vector<char*> argv;
    std::vector<char*> envp;

private:
    static std::vector<char*> pointers(std::vector<QByteArray>& bytes)
    {
        std::vector<char*> list;
        for (QByteArray& item : bytes) {
            list.push_back(item.data());
        }
        list.push_back(nullptr);
        return list;
    }
};

} // namespace detail

// Runs `program` (looked up on PATH) with an argument list to its end.
// Tests start their helper programs with this rather than QProcess: Qt
// starts a child with vfork semantics (clone with CLONE_VM), and the child's
// calls through ThreadSanitizer's interceptors leave the starting thread's
// state ignoring that thread's locks, so every later lock there goes unseen
// and races that are none get reported. posix_spawn's child runs no
// intercepted code.
inline ChildRun runChildProcess(const QString& program, const QStringList& arguments, const QString& folder = {},
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
    std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    ChildRun run;
    QTemporaryFile errors;
    if (!errors.open()) {
        return run;
    }
    detail::SpawnArguments spawn(program, arguments, environment);
    const QByteArray errorPath = QFile::encodeName(errors.fileName());
    const QByteArray folderPath = QFile::encodeName(folder);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.constData(), O_WRONLY | O_TRUNC, 0);
    if (!folderPath.isEmpty()) {
        posix_spawn_file_actions_addchdir_np(&actions, folderPath.constData());
    }
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, spawn.argv[0], &actions, nullptr, spawn.argv.data(), spawn.envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child) {
            run.finished = true;
            break;
        }
        if (ended < 0 || std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            break;
        }
        QThread::msleep(5);
    }
    run.normalExit = run.finished && WIFEXITED(status);
    run.exitCode = run.normalExit ? WEXITSTATUS(status) : -1;
    run.standardError = errors.readAll();
    return run;
}

// A program started in the background, with its output kept in files, for
// tests that talk to it while it runs. It is killed when this goes.
class RunningChild {
public:
    RunningChild() = default;
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;
    ~RunningChild() { stop(); }

    bool start(const QString& program, const QStringList& arguments,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
    {
        m_output = std::make_unique<QTemporaryFile>();
        m_errors = std::make_unique<QTemporaryFile>();
        if (!m_output->open() || !m_errors->open()) {
            return false;
        }
        detail::SpawnArguments spawn(program, arguments, environment);
        const QByteArray outputPath = QFile::encodeName(m_output->fileName());
        const QByteArray errorPath = QFile::encodeName(m_errors->fileName());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.constData(), O_WRONLY | O_TRUNC, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.constData(), O_WRONLY | O_TRUNC, 0);
        const int spawned = posix_spawnp(&m_pid, spawn.argv[0], &actions, nullptr, spawn.argv.data(), spawn.envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            m_pid = 0;
        }
        return m_pid != 0;
    }

    pid_t pid() const { return m_pid; }
    bool running() const { return m_pid != 0; }

    // Lowers the child's limit of open files, soft and hard.
    bool limitOpenFiles(rlim_t count) const
    {
        const struct rlimit limit { count, count };
        return m_pid != 0 && ::prlimit(m_pid, RLIMIT_NOFILE, &limit, nullptr) == 0;
    }

    QByteArray standardOutput() const { return m_output ? readAll(m_output->fileName()) : QByteArray(); }
    QByteArray standardError() const { return m_errors ? readAll(m_errors->fileName()) : QByteArray(); }

    // Waits for the child's end; its exit code, or -1 when it did not end normally in time.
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

    void stop()
    {
        if (m_pid != 0) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = 0;
        }
    }

private:
    static QByteArray readAll(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    pid_t m_pid = 0;
    std::unique_ptr<QTemporaryFile> m_output;
    std::unique_ptr<QTemporaryFile> m_errors;
};

} // namespace tessra::testing
