// The program itself: started by `gio open` of a URL of its scheme in
// temporary XDG folders, handed a URL by a second launch over the session
// bus, and ended by SIGTERM, which saves the device secrets.
#include <tessra/testing/EventLoop.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Ownership of this name is how the test sees the program's life: it appears once the program is
// up and goes away when it ends.
const QString busName = QStringLiteral("com.harrowfield.TessraAuthenticator");

// Starts from the system environment so that the session bus address and the search path are
// passed on, then moves the XDG folders into the temporary home. Both launches of the program use
// it and so share one set of folders.
QProcessEnvironment programEnvironment(const QTemporaryDir& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("XDG_DATA_HOME", home.filePath("data"));
    environment.insert("XDG_STATE_HOME", home.filePath("state"));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    return environment;
}

// Joins the log files in name order, so that positions in the result can be compared. A missing
// folder or an unreadable file adds nothing, which lets the test poll this before a log exists.
QString logText(const QTemporaryDir& home)
{
    QString text;
    const QDir logs(home.filePath("state/TessraAuthenticator/logs"));
    for (const QString& name : logs.entryList({ "*.log" }, QDir::Files, QDir::Name)) {
        QFile file(logs.filePath(name));
        if (file.open(QIODevice::ReadOnly)) {
            text += QString::fromUtf8(file.readAll());
        }
    }
    return text;
}

TEST(AuthenticatorProgramTest, GioOpenStartsItALaterLaunchHandsOverAndSigtermSaves)
{
    QTemporaryDir home;
    // gio needs two files to find the program: a desktop entry that says how to run it, and a
    // mimeapps.list that makes this entry the default for the scheme.
    QDir().mkpath(home.filePath("data/applications"));
    QDir().mkpath(home.filePath("config"));
    QFile desktop(home.filePath("data/applications/com.harrowfield.TessraAuthenticator.desktop"));
    ASSERT_TRUE(desktop.open(QIODevice::WriteOnly));
    desktop.write("[Desktop Entry]\nType=Application\nName=TESSRA Authenticator\nExec=" AUTHENTICATOR_PROGRAM
                  " %u\nMimeType=x-scheme-handler/tessra-authenticator;\n");
    desktop.close();
    QFile mimeapps(home.filePath("config/mimeapps.list"));
    ASSERT_TRUE(mimeapps.open(QIODevice::WriteOnly));
    mimeapps.write("[Default Applications]\nx-scheme-handler/tessra-authenticator="
                   "com.harrowfield.TessraAuthenticator.desktop\n");
    mimeapps.close();
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    // An instance that already ran would satisfy the wait for the name below, and the test would
    // go on to signal the wrong process.
    ASSERT_FALSE(bus->isServiceRegistered(busName)) << "another authenticator runs on the test bus";

    QProcess gio;
    gio.setProcessEnvironment(programEnvironment(home));
    // The program inherits these and outlives gio: not pipes that close with it.
    gio.setStandardOutputFile(QProcess::nullDevice());
    gio.setStandardErrorFile(home.filePath("program.stderr"));
    gio.start("gio", { "open", "tessra-authenticator://localhost" });
    ASSERT_TRUE(gio.waitForFinished(30000));
    ASSERT_EQ(gio.exitCode(), 0);
    // The end of gio tells only that the launch was made; the program registers its name some time
    // later.
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return bus->isServiceRegistered(busName); }, std::chrono::seconds(60)))
        << "the program did not start";
    // The program is no child of this test, as gio started it, so its process id has to come from
    // the bus while the name is still owned.
    const uint pid = bus->servicePid(busName);
    ASSERT_GT(pid, 0u);

    // A stranger on the bus hands it nothing; a later launch of the program does.
    QProcess stranger;
    // The path "/stranger" marks this URL, so that the log can be searched for it at the end.
    stranger.start("gdbus", { "call", "--session", "--dest", busName, "--object-path", "/com/harrowfield/TessraAuthenticator",
                                "--method", "org.freedesktop.Application.Open", "['tessra-authenticator://localhost/stranger']", "{}" });
    ASSERT_TRUE(stranger.waitForFinished(30000)) << "gdbus (libglib2.0-bin) is needed";
    EXPECT_NE(stranger.exitCode(), 0);
    EXPECT_TRUE(stranger.readAllStandardError().contains("AccessDenied"));

    QProcess second;
    second.setProcessEnvironment(programEnvironment(home));
    // The address differs from the "localhost" of the first launch, so the log shows which of the
    // two URLs was handled.
    second.start(AUTHENTICATOR_PROGRAM, { "tessra-authenticator://127.0.0.1" });
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    // The second launch has exited by now, so a name that is still owned belongs to an instance
    // that kept running.
    EXPECT_TRUE(bus->isServiceRegistered(busName));

    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return !bus->isServiceRegistered(busName); }, std::chrono::seconds(60)));
    // The log is complete once the program has gone.
    ASSERT_TRUE(tessra::testing::processEventsUntil(
        [&] { return logText(home).contains("[DeviceSecretRepogitory] save"); }, std::chrono::seconds(20)));

    const QString log = logText(home);
    // The URL names no port, and the window is expected to turn to port 8080.
    EXPECT_TRUE(log.contains("[AuthenticateWindowController] showLoginVC: 127.0.0.1:8080")) << log.toStdString();
    EXPECT_TRUE(log.contains("urls: [tessra-authenticator://127.0.0.1]]"));
    EXPECT_TRUE(log.contains("[main] handed over to the running instance"));
    EXPECT_FALSE(log.contains("stranger")) << "a stranger's URL reached the program";
    // A missing text has the index -1, which would pass as "earlier". The check after this one
    // rules that out, and the wait above has already found the save.
    EXPECT_LT(log.indexOf("[AppDelegate.applicationWillTerminate(_:)]"), log.indexOf("[DeviceSecretRepogitory] save"));
    EXPECT_GT(log.indexOf("[AppDelegate.applicationWillTerminate(_:)]"), 0);
}

} // namespace
