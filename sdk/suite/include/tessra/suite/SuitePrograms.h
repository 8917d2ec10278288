#pragma once

#include <tessra/ipc/TrustedPrograms.h>

#include <QString>
#include <QStringList>

namespace tessra::suite {

// The executables of the suite; they are installed side by side.
inline const QStringList programNames = {
    QStringLiteral("TessraOSX"),
    QStringLiteral("TessraOSXLauncher"),
    QStringLiteral("TessraFinderSync"),
    QStringLiteral("TessraAuthenticator"),
    QStringLiteral("Tessra"),
    QStringLiteral("TessraFileProvider"),
    QStringLiteral("TessraFileProviderAction"),
    QStringLiteral("TessraUnarchiver"),
    QStringLiteral("TessraUnarchiveService"),
    QStringLiteral("tessra-fp-action"),
    QStringLiteral("tessra-pluginkit"),
};

// Who may ask a program for what acts on the user's session (quit, sign
// out, send local files): the suite's own programs, by executable.
inline ipc::TrustedPrograms suitePrograms()
{
    return ipc::TrustedPrograms::besideThisProgram(programNames);
}

} // namespace tessra::suite
