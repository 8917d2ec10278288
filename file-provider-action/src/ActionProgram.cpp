/*
 * Runs one sign-in request from command line to exit status. start() parses the arguments, builds
 * a context and a presentation around the view controller, and shows the error; when the
 * presentation ends, the final state becomes the finished signal. Signing in is left to the host
 * program, called over the session bus.
 */
#include "tessra/file_provider_action/ActionProgram.h"

#include "tessra/file_provider_action/ActionViewController.h"

#include <tessra/common/CommonNotifications.h>
#include <tessra/common/HostAppXPCServiceProtocol.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <cstdio>

namespace tessra::file_provider_action {

using fileprovider::ActionExtensionContext;
namespace action_program = fileprovider::action_program;

namespace {

// The host program keeps the account: it signs in and stores the credential
// where the file provider reads it.
void signInThroughTheHost(const QString& domain, const QString& user, const QString& password,
    std::function<void(std::optional<QString>)> done)
{
    QDBusMessage call = QDBusMessage::createMethodCall(common::hostAppServiceName,
        common::HostAppXPCServiceBus::objectPath, common::HostAppXPCServiceBus::interfaceName,
        common::HostAppXPCServiceBus::signInMethod);
    call << domain << user << password;
    // Asynchronous, so the window stays responsive during the wait of up to 120 seconds. The
    // watcher has no parent and deletes itself once the call has finished, whether by reply, error
    // or timeout.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 120'000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [done](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<> reply = *finished;
        if (!reply.isError()) {
            done(std::nullopt);
            return;
        }
        const QDBusError error = reply.error();
        // With no host on the bus the user gets advice to act on; other errors show the bus's own
        // message.
        done(error.type() == QDBusError::ServiceUnknown
                ? QObject::tr("Tessra is not running: start it, then try again.")
                : error.message());
    });
}

} // namespace

foundation::Result<std::unique_ptr<ActionProgram>> ActionProgram::start(const QStringList& arguments)
{
    auto invocation = action_program::parse(arguments);
    if (!invocation.ok())
        return invocation.error();
    // Shared with the handler below, which reads the cancelling error from it after the request
    // has ended.
    auto context = std::make_shared<ActionExtensionContext>(invocation->domainIdentifier);
    auto presentation = std::make_unique<fileprovider::ActionExtensionPresentation>(
        std::make_unique<ActionViewController>(&signInThroughTheHost), context);
    // The constructor is private, so std::make_unique cannot call it.
    std::unique_ptr<ActionProgram> program(new ActionProgram(std::move(presentation)));
    auto* running = program.get();
    // Connected before presentError(), so that an end during presenting is not missed. With
    // running as the receiver, the connection goes when the program object does.
    connect(&running->presentation(), &fileprovider::ActionExtensionPresentation::ended, running,
        [running, context](ActionExtensionContext::State state) {
            if (state == ActionExtensionContext::State::Completed) {
                Q_EMIT running->finished(action_program::Completed);
                return;
            }
            if (const auto error = context->cancellationError()) {
                std::printf("%s %lld\n", qPrintable(error->domain()), static_cast<long long>(error->code()));
                // Output to a pipe is buffered, so the line is pushed out before finished tells
                // listeners that they may exit.
                std::fflush(stdout);
            }
            Q_EMIT running->finished(action_program::Cancelled);
        });
    running->presentation().presentError(invocation->error);
    return program;
}

ActionProgram::ActionProgram(std::unique_ptr<fileprovider::ActionExtensionPresentation> presentation)
    : presentation_(std::move(presentation))
{
}

} // namespace tessra::file_provider_action
