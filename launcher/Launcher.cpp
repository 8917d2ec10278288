/*
 * Asks once whether the client runs and, if it does not, sleeps on the given clock before handing
 * the launch address to the opener.
 */
#include "Launcher.h"

#include <QProcess>

namespace tessra::launcher {

Launcher::Launcher(std::function<bool()> isClientRunning, std::function<void(const QUrl&)> openURL, foundation::Clock& clock)
    : isClientRunning_(std::move(isClientRunning))
    , openURL_(std::move(openURL))
    , clock_(clock)
{
}

void Launcher::applicationDidFinishLaunching()
{
    if (isClientRunning_()) {
        return;
    }
    clock_.sleepFor(waitBeforeOpening);
    openURL_(launchURL);
}

void Launcher::openWithDesktop(const QUrl& url)
{
    // Blocks until gio exits; the arguments go as a list, so no shell reads the URL.
    QProcess::execute(QStringLiteral("gio"), { QStringLiteral("open"), url.toString() });
}

} // namespace tessra::launcher
