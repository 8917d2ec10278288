// TessraUnarchiver: extracts the ".tessrazip" archives named on its command line
// into folders beside them, in one window that closes when the work ends.
#include "AppDelegate.h"
#include "ViewController.h"

#include <QApplication>
#include <QFileInfo>
#include <tessra/system/CommandLineUsage.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (const std::optional<int> answered = tessra::system::answerStandardOption(argc, argv,
            { .program = QStringLiteral("TessraUnarchiver"),
                .summary = QStringLiteral("extracts .tessrazip archives into folders beside them"),
                .usage = { QStringLiteral("ARCHIVE.tessrazip...") }, .options = {} })) {
        return *answered;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TessraUnarchiver"));
    QApplication::setQuitOnLastWindowClosed(true);

    tessra::unarchiver::AppDelegate delegate;
    tessra::unarchiver::ViewController window;
    QObject::connect(&delegate, &tessra::unarchiver::AppDelegate::applicationOpenedFile, &window,
        &tessra::unarchiver::ViewController::extractWithNotification);
    // Extraction starts first and runs while the window is shown; everything it
    // changes in the window goes through the main queue, which runs from exec().
    for (const QString& argument : QApplication::arguments().mid(1)) {
        delegate.openFile(QFileInfo(argument).absoluteFilePath());
    }
    window.show();
    const int status = QApplication::exec();
    // An extraction still running ends with the process; what it wrote stays.
    std::fflush(nullptr);
    std::_Exit(status);
}
