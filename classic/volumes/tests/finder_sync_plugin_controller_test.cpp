#include "LogCapture.h"
#include "tessra/classic_volumes/FinderSyncPluginController.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tessra::classic_volumes {
namespace {

using classic_auth::testing::LogCapture;
using Election = FinderSyncPluginController::Election;

// A stand-in tool run as a real child: records its arguments, prints
// `output` and exits with `status`.
QString writeTool(const QTemporaryDir& dir, int status, const QString& output)
{
    const QString path = dir.filePath("pluginkit");
    QFile tool(path);
    EXPECT_TRUE(tool.open(QIODevice::WriteOnly));
    tool.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '%1'; done\nprintf '%2'\nexit %3\n")
                   .arg(dir.filePath("arguments"), output)
                   .arg(status)
                   .toUtf8());
    tool.close();
    tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QStringList recordedArguments(const QTemporaryDir& dir)
{
    QFile file(dir.filePath("arguments"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)
                                          : QStringList();
}

TEST(FinderSyncPluginControllerTest, UseRunsTheToolWithFourArgumentsAndLogsItsOutput)
{
    QTemporaryDir dir;
    LogCapture log;
    const FinderSyncPluginController controller(writeTool(dir, 0, "enabled"));
    EXPECT_TRUE(controller.runPluginkitCommand(Election::use));
    EXPECT_EQ(recordedArguments(dir), (QStringList { "-e", "use", "-i", "com.harrowfield.TessraOSX.FinderSync" }));
    EXPECT_EQ(log.texts(logging::Level::Info),
        (QStringList { "[FinderSyncPluginController] run \"pluginkit -e use\"", "[FinderSyncController] result: enabled",
            "[FinderSyncPluginController] \"use\" is succeeded." }));
}

TEST(FinderSyncPluginControllerTest, FailingSilentToolGivesFalseAndAnErrorLine)
{
    QTemporaryDir dir;
    LogCapture log;
    const FinderSyncPluginController controller(writeTool(dir, 1, ""));
    EXPECT_FALSE(controller.disble());
    EXPECT_EQ(recordedArguments(dir).value(1), "ignore");
    EXPECT_EQ(log.texts(logging::Level::Info), (QStringList { "[FinderSyncPluginController] run \"pluginkit -e ignore\"" }));
    EXPECT_EQ(log.texts(logging::Level::Error),
        (QStringList { "[FinderSyncPluginController] \"ignore\" is failed. terminated status: 1" }));

    EXPECT_FALSE(FinderSyncPluginController(dir.filePath("missing")).runPluginkitCommand(Election::use));
}

TEST(FinderSyncPluginControllerTest, ElectionsFromRawValues)
{
    EXPECT_EQ(FinderSyncPluginController::electionFromRawValue("use"), Election::use);
    EXPECT_EQ(FinderSyncPluginController::electionFromRawValue("ignore"), Election::ignore);
    for (const char* text : { "Use", "USE", "", "ignored" }) {
        EXPECT_EQ(FinderSyncPluginController::electionFromRawValue(text), std::nullopt) << text;
    }
}

} // namespace
} // namespace tessra::classic_volumes
