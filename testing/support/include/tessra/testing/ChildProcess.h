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
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

namespace tessra::testing {

namespace detail {

// The argument and environment vectors of posix_spawn, built from Qt texts;
// the pointers stay valid while the object lives.
class SpawnVectors {
public:
    SpawnVectors(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
    {
        m_argumentBytes.push_back(QFile::encodeName(program));
        for (const QString& argument : arguments) {
            m_argumentBytes.push_back(argument.toLocal8Bit());
        }
        for (const QString& entry : environment.toStringList()) {
            m_environmentBytes.push_back(entry.toLocal8Bit());
        }
        m_argv = pointers(m_argumentBytes);
        m_envp = pointers(m_environmentBytes);
    }
    SpawnVectors(const SpawnVectors&) = delete;
    SpawnVectors& operator=(const SpawnVectors&) = delete;

    char* const* argv() { return m_argv.data(); }
    char* const* envp() { return m_envp.data(); }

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

    std::vector<QByteArray> m_argumentBytes;
    std::vector<QByteArray> m_environmentBytes;
    std::vector<char*> m_argv;
    std::vector<char*> m_envp;
};

enum class CapturedOutput { StandardError, StandardOutputAndError };

// Starts `program` (looked up on PATH) with standard input from /dev/null and
// the captured streams written to `outputPath`; returns 0 or an errno value.
inline int spawnChild(pid_t* child, const QString& program, const QStringList& arguments,
    const QProcessEnvironment& environment, const QString& folder, const QString& outputPath, CapturedOutput captured)
{
    SpawnVectors vectors(program, arguments, environment);
    const QByteArray outputBytes = QFile::encodeName(outputPath);
    const QByteArray folderBytes = QFile::encodeName(folder);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (captured == CapturedOutput::StandardError) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, outputBytes.constData(), O_WRONLY | O_TRUNC, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputBytes.constData(), O_WRONLY | O_APPEND, 0);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    if (!folderBytes.isEmpty()) {
        posix_spawn_file_actions_addchdir_np(&actions, folderBytes.constData());
    }
    const int spawned = posix_spawnp(child, vectors.argv()[0], &actions, nullptr, vectors.argv(), vectors.envp());
    posix_spawn_file_actions_destroy(&actions);
    return spawned;
}

} // namespace detail

struct ChildRun {
    bool finished = false; // ended within the timeout
    bool normalExit = false;
    int exitCode = -1;
    QByteArray standardError = {};

    bool succeeded() const { return finished && normalExit && exitCode == 0; }
};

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
    pid_t child = 0;
    const int spawned = detail::spawnChild(
        &child, program, arguments, environment, folder, errors.fileName(), detail::CapturedOutput::StandardError);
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

} // namespace tessra::testing
