// TessraFileProviderAction: shows the sign-in view for one request of the
// file-provider system, named on the command line, and exits with the status
// that tells how the request ended.
#include "tessra/file_provider_action/ActionProgram.h"

#include <QApplication>
#include <tessra/system/CommandLineUsage.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (const std::optional<int> answered = tessra::system::answerStandardOption(argc, argv,
            { .program = QStringLiteral("TessraFileProviderAction"),
                .summary = QStringLiteral("the sign-in view the file system shows for a request of a signed-out account"),
                .usage = { QStringLiteral("--error-domain DOMAIN --error-code CODE") }, .options = {} })) {
        return *answered;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TessraFileProviderAction"));
    // The request, not the last window, decides when the program ends.
    QApplication::setQuitOnLastWindowClosed(false);

    auto program = tessra::file_provider_action::ActionProgram::start(QApplication::arguments().mid(1));
    if (!program.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(program.error().localizedDescription()));
        return tessra::fileprovider::action_program::UsageError;
    }
    QObject::connect(program.value().get(), &tessra::file_provider_action::ActionProgram::finished, &app,
        [](int status) { QCoreApplication::exit(status); }, Qt::QueuedConnection);
    return QApplication::exec();
}
