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
#include <unistd.h>
#include <vector>

namespace tessra::testing {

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
    std::vector<QByteArray> argumentBytes { QFile::encodeName(program) };
    for (const QString& argument : arguments) {
        argumentBytes.push_back(argument.toLocal8Bit());
    }
    std::vector<QByteArray> environmentBytes;
    for (const QString& entry : environment.toStringList()) {
        environmentBytes.push_back(entry.toLocal8Bit());
    }
    const auto pointers = [](std::vector<QByteArray>& bytes) {
        std::vector<char*> list;
        for (QByteArray& item : bytes) {
            list.push_back(item.data());
        }
        list.push_back(nullptr);
        return list;
    };
    std::vector<char*> argv = pointers(argumentBytes);
    std::vector<char*> envp = pointers(environmentBytes);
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
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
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

// A child that runs in the background while a test looks at it, started with
// posix_spawnp for the reason above. Destruction kills and reaps it, so that
// no zombie outlives the test.
class BackgroundChild {
public:
    BackgroundChild(const QString& program, const QStringList& arguments)
    {
        std::vector<QByteArray> argumentBytes { QFile::encodeName(program) };
        for (const QString& argument : arguments) {
            argumentBytes.push_back(argument.toLocal8Bit());
        }
        std::vector<char*> argv;
        for (QByteArray& item : argumentBytes) {
            argv.push_back(item.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t child = 0;
        if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
            pid_ = child;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~BackgroundChild() { kill(); }
    BackgroundChild(const BackgroundChild&) = delete;
    BackgroundChild& operator=(const BackgroundChild&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Sends `signal` and waits for the child to end; true when it has ended.
    bool kill(int signal = SIGKILL)
    {
        if (pid_ <= 0) {
            return false;
        }
        ::kill(pid_, signal);
        int status = 0;
        const bool reaped = ::waitpid(pid_, &status, 0) == pid_;
        pid_ = 0;
        return reaped;
    }

private:
    pid_t pid_ = 0;
};

} // namespace tessra::testing
