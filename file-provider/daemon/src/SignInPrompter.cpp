/*
 * Runs the sign-in program as a child process, at most one per domain at a time, and reports how
 * it ended. request() starts the process and records it in running_; the process signals lead to
 * finish(), which removes the entry and calls ended_ with the outcome. The entry in running_ is
 * what marks a prompt as open.
 */
#include "tessra/file_provider_daemon/SignInPrompter.h"

#include <tessra/fileprovider/ActionExtension.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

namespace tessra::file_provider_daemon {

namespace action_program = fileprovider::action_program;

SignInPrompter::SignInPrompter(QString program, Ended ended, QObject* parent)
    : QObject(parent)
    , program_(std::move(program))
    , ended_(std::move(ended))
    , logger_(QStringLiteral("com.harrowfield.tessra.fileprovider"), QStringLiteral("SignInPrompter"))
{
}

SignInPrompter::~SignInPrompter()
{
    // A window still open stays with the user; its end is no longer awaited.
    for (auto& [domain, process] : running_) {
        process->disconnect(this);
    }
}

QString SignInPrompter::defaultProgram()
{
    // The program next to this executable is preferred. Without an executable one there, the bare
    // name leaves the search to PATH.
    const QString sibling = QCoreApplication::applicationDirPath() + QStringLiteral("/TessraFileProviderAction");
    return QFileInfo(sibling).isExecutable() ? sibling : QStringLiteral("TessraFileProviderAction");
}

void SignInPrompter::request(const QString& domainIdentifier, const foundation::Error& error)
{
    if (isShowing(domainIdentifier)) {
        return;
    }
    auto* process = new QProcess(this);
    process->setProgram(program_);
    process->setArguments(action_program::arguments({ domainIdentifier, error }));
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    // The entry has to exist before start(), because finish() ignores a domain that is not in
    // running_ and a failed start would then go unreported.
    running_[domainIdentifier] = process;
    connect(process, &QProcess::finished, this, [this, domainIdentifier, process](int status, QProcess::ExitStatus how) {
        process->deleteLater();
        // A crash or any exit status other than Completed counts as not signed in.
        finish(domainIdentifier, how == QProcess::NormalExit && status == action_program::Completed);
    });
    connect(process, &QProcess::errorOccurred, this, [this, domainIdentifier, process](QProcess::ProcessError failure) {
        // After a crash QProcess also emits finished(), which does the cleanup. Only a failed
        // start has no finished() to follow, so it is handled here.
        if (failure != QProcess::FailedToStart) {
            return;
        }
        TESSRA_LOG_ERROR(logger_, "request", QStringLiteral("%1 cannot be started: %2").arg(program_, process->errorString()));
        process->deleteLater();
        finish(domainIdentifier, false);
    });
    TESSRA_LOG_INFO(logger_, "request", QStringLiteral("sign-in asked for %1").arg(domainIdentifier));
    process->start();
}

void SignInPrompter::finish(const QString& domainIdentifier, bool signedIn)
{
    // Erasing first means that an end is reported once, and that ended_ may itself call request()
    // for the same domain and get a new prompt.
    if (running_.erase(domainIdentifier) == 0) {
        return;
    }
    TESSRA_LOG_INFO(logger_, "finish",
        QStringLiteral("sign-in for %1 %2").arg(domainIdentifier, signedIn ? QStringLiteral("completed") : QStringLiteral("not completed")));
    if (ended_) {
        ended_(domainIdentifier, signedIn);
    }
}

} // namespace tessra::file_provider_daemon
