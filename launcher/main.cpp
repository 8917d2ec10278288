// The classic client's login item.
#include "Launcher.h"

#include <tessra/classic_presence/ClassicClientPresence.h>

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    tessra::launcher::Launcher launcher([] { return QRVIsTessraAppRunning(); }, &tessra::launcher::Launcher::openWithDesktop);
    launcher.applicationDidFinishLaunching();
    return 0;
}
