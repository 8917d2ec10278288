#include <tessra/testing/LogCapture.h>
#include "tessra/classic_volumes/FinderSyncPluginController.h"

#include <tessra/ipc/BusService.h>
#include <tessra/testing/EventLoop.h>

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tessra::classic_volumes {
namespace {

using tessra::testing::LogCapture;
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

// Our tool as the controller runs it, with a stand-in extension owning its
// bus name on the test session bus.
class PluginkitTool : public ::testing::Test {
protected:
    // The elections live under the configuration folder: one of our own, as
    // other tests of the session elect too.
    void SetUp() override
    {
        ASSERT_TRUE(configHome.isValid());
        qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
    }
    void TearDown() override { qputenv("XDG_CONFIG_HOME", previousConfigHome); }

    int run(const QStringList& arguments)
    {
        QProcess tool;
        tool.start(PLUGINKIT_TOOL, arguments);
        EXPECT_TRUE(tool.waitForStarted());
        // The tool waits for our answer to "Quit": keep the loop running meanwhile.
        EXPECT_TRUE(tessra::testing::processEventsUntil(
            [&] { return tool.state() == QProcess::NotRunning || tool.waitForFinished(10); }, std::chrono::seconds(30)));
        errors = QString::fromLocal8Bit(tool.readAllStandardError());
        return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    }

    QTemporaryDir configHome;
    QByteArray previousConfigHome = qgetenv("XDG_CONFIG_HOME");
    const QString identifier = FinderSyncPluginController().bundleID;
    QString errors;
};

TEST_F(PluginkitTool, RecordsTheElectionAndTheControllerSeesSuccess)
{
    LogCapture log;
    EXPECT_TRUE(FinderSyncPluginController(PLUGINKIT_TOOL).runPluginkitCommand(Election::use));
    EXPECT_EQ(storedPluginElection(identifier), PluginElection::use);
    EXPECT_EQ(log.count(logging::Level::Info, "[FinderSyncPluginController] \"use\" is succeeded."), 1);
    EXPECT_TRUE(FinderSyncPluginController(PLUGINKIT_TOOL).disble()); // no extension running: recorded only
    EXPECT_EQ(storedPluginElection(identifier), PluginElection::ignore);
}

TEST_F(PluginkitTool, IgnoreAsksTheRunningExtensionToQuit)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected()) << "run inside scripts/with-test-session";
    // An id of its own: other tests of the session switch the real one off.
    const QString extension = "com.harrowfield.test.QuittingExtension";
    int quits = 0;
    {
        ipc::BusService standIn(bus, kExtensionObjectPath, kExtensionInterface);
        standIn.addMethod(kExtensionQuitMethod, QString(), QString(), [&](const ipc::BusRequest& request) {
            ++quits;
            request.reply();
        });
        ASSERT_TRUE(standIn.publish(extension).ok());
        EXPECT_EQ(run({ "-e", "use", "-i", extension }), 0);
        EXPECT_EQ(quits, 0);
        EXPECT_EQ(run({ "-e", "ignore", "-i", extension }), 0) << errors.toStdString();
        EXPECT_EQ(quits, 1);
    }
    EXPECT_EQ(storedPluginElection(extension), PluginElection::ignore);
}

TEST_F(PluginkitTool, RefusesBadArgumentsAndRecordsNothing)
{
    ASSERT_TRUE(storePluginElection(identifier, PluginElection::use).ok());
    const QStringList cases[] = {
        { "-e", "Use", "-i", identifier },
        { "-e", "use" },
        { "-i", identifier, "-e", "ignore" },
        { "-e", "ignore", "-i", "../etc/passwd" },
        { "-e", "ignore", "-i", identifier, "extra" },
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        EXPECT_EQ(run(arguments), 2);
        EXPECT_TRUE(errors.startsWith("usage: tessra-pluginkit"));
    }
    EXPECT_EQ(storedPluginElection(identifier), PluginElection::use);
}

} // namespace
} // namespace tessra::classic_volumes
