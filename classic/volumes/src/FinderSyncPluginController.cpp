/*
 * Runs the plugin tool to set the election of the Finder sync extension and reports whether the
 * tool succeeded. The call blocks its thread, without a time limit, until the tool has ended.
 */
#include "tessra/classic_volumes/FinderSyncPluginController.h"

#include "VolumesLog.h"

#include <QProcess>
#include <QStringDecoder>

namespace tessra::classic_volumes {

namespace {
logging::Logger logger()
{
    static const logging::Logger instance = volumesLogger(QStringLiteral("FinderSyncPluginController"));
    return instance;
}
} // namespace

std::optional<FinderSyncPluginController::Election> FinderSyncPluginController::electionFromRawValue(
    const QString& rawValue)
{
    return pluginElectionFromRawValue(rawValue);
}

QString FinderSyncPluginController::rawValue(Election election)
{
    // The namespace must be spelled out: a bare rawValue(election) would find this method and call
    // itself forever.
    return classic_volumes::rawValue(election);
}

FinderSyncPluginController::FinderSyncPluginController(QString toolPath)
    : toolPath_(std::move(toolPath))
{
}

bool FinderSyncPluginController::runPluginkitCommand(Election election) const
{
    const QString name = rawValue(election);
    QProcess process;
    process.setProgram(toolPath_);
    process.setArguments({ QStringLiteral("-e"), name, QStringLiteral("-i"), bundleID });
    // The tool's errors go straight to this process's own error stream, so what is read below is
    // standard output alone.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    TESSRA_LOG_INFO(logger(), "runPluginkitCommand",
        QStringLiteral("[FinderSyncPluginController] run \"pluginkit -e %1\"").arg(name));
    process.start();
    // Gives the tool an end of input at once, so it cannot hang waiting for something to read.
    process.closeWriteChannel();
    if (!process.waitForStarted(-1)) {
        TESSRA_LOG_ERROR(logger(), "runPluginkitCommand",
            QStringLiteral("[FinderSyncPluginController] \"%1\" is failed. cannot start %2: %3")
                .arg(name, toolPath_, process.errorString()));
        return false;
    }
    process.waitForFinished(-1);
    const QByteArray output = process.readAllStandardOutput();
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(output);
    // Output that is empty or not valid UTF-8 is left out of the log; it has no effect on the
    // result.
    if (!decoder.hasError() && !text.isEmpty()) {
        TESSRA_LOG_INFO(logger(), "runPluginkitCommand", QStringLiteral("[FinderSyncController] result: ") + text);
    }
    // After a crash the exit code means nothing, so -1 stands in for it and the run counts as
    // failed.
    const int status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (status == 0) {
        TESSRA_LOG_INFO(logger(), "runPluginkitCommand",
            QStringLiteral("[FinderSyncPluginController] \"%1\" is succeeded.").arg(name));
        return true;
    }
    TESSRA_LOG_ERROR(logger(), "runPluginkitCommand",
        QStringLiteral("[FinderSyncPluginController] \"%1\" is failed. terminated status: %2").arg(name).arg(status));
    return false;
}

} // namespace tessra::classic_volumes
