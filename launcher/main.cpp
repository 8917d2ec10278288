// The classic client's login item.
#include "Launcher.h"

#include <tessra/classic_presence/ClassicClientPresence.h>

#include <tessra/system/CommandLineUsage.h>

#include <QCoreApplication>

int main(int argc, char** argv)
{
    // A standard option is answered before the application object exists, and the process then
    // ends without looking for the client.
    if (const std::optional<int> answered = tessra::system::answerStandardOption(argc, argv,
            { .program = QStringLiteral("TessraOSXLauncher"),
                .summary = QStringLiteral("starts the classic Tessra client at login unless it runs already"),
                .usage = { QString() }, .options = {} })) {
        return *answered;
    }
    QCoreApplication app(argc, argv);
    tessra::launcher::Launcher launcher([] { return QRVIsTessraAppRunning(); }, &tessra::launcher::Launcher::openWithDesktop);
    // Returns only after the wait and the opener; no event loop is entered, and the exit code is 0
    // even when opening failed.
    launcher.applicationDidFinishLaunching();
    return 0;
}
