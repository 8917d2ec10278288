/*
 * Tests AutostartEntries against real files in temporary folders. The first test follows an entry
 * from installation through validation by desktop-file-validate to removal, and then tries inputs
 * that must be refused. The second writes files by hand and checks which of them count as enabled.
 */
#include <tessra/system/AutostartEntries.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tessra::system {
namespace {

const QString id = QStringLiteral("com.example.Launcher.desktop");

// ASSERT_TRUE returns from the function it stands in, so this helper has to be void.
void write(const QString& path, const QByteArray& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

TEST(AutostartEntriesTest, InstallWritesAValidEntryThatRemoveTakesAway)
{
    QTemporaryDir scratch;
    const AutostartEntries entries(scratch.filePath("autostart"));
    // A program path with characters the Exec key must quote.
    const QString program = scratch.filePath("my \"launcher\" $1");
    // install() is expected to refuse what is no program, so the odd name needs a real executable
    // behind it.
    ASSERT_TRUE(QFile::copy("/bin/true", program));
    EXPECT_FALSE(entries.isEnabled(id));

    ASSERT_TRUE(entries.install({ .desktopId = id, .name = "Launcher", .program = program }));
    EXPECT_TRUE(entries.isEnabled(id));
    QProcess validate;
    validate.start("desktop-file-validate", { entries.filePath(id) });
    ASSERT_TRUE(validate.waitForFinished(10000)) << "desktop-file-validate (desktop-file-utils) is needed";
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
    QFile written(entries.filePath(id));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // Quoting works in two layers: the Exec rules put a backslash before each quote and dollar
    // sign, and the key file's string escaping doubles it. A quote therefore appears as two
    // backslashes and a quote.
    EXPECT_TRUE(written.readAll().contains("Exec=\"" + scratch.path().toUtf8() + R"(/my \\"launcher\\" \\$1")"));

    EXPECT_TRUE(entries.remove(id));
    EXPECT_FALSE(QFile::exists(entries.filePath(id)));
    EXPECT_FALSE(entries.isEnabled(id));
    EXPECT_TRUE(entries.remove(id)) << "nothing left to remove is no failure";

    // A launcher that is missing or no program, and ids that could leave the folder.
    EXPECT_FALSE(entries.install({ .desktopId = id, .name = "Launcher", .program = scratch.filePath("missing") }));
    EXPECT_FALSE(entries.install({ .desktopId = id, .name = "Launcher", .program = scratch.path() }));
    EXPECT_FALSE(entries.install({ .desktopId = "../escape.desktop", .name = "Launcher", .program = program }));
    // None of the refused installs may leave the id enabled.
    EXPECT_FALSE(entries.isEnabled(id));
}

TEST(AutostartEntriesTest, OnlyAnEntryUnderTheExactIdThatIsSwitchedOnCounts)
{
    QTemporaryDir scratch;
    const AutostartEntries entries(scratch.path());
    const QByteArray good = "[Desktop Entry]\nType=Application\nName=Launcher\nExec=/bin/true\n";
    struct Case {
        const char* name;
        QString file;
        QByteArray text;
        bool enabled;
    };
    // The last two cases hold a valid text under a name that only resembles the id, so the name
    // alone must decide.
    const std::vector<Case> cases {
        { "plain entry", id, good, true },
        { "switched on explicitly", id, good + "X-GNOME-Autostart-enabled=true\n", true },
        { "hidden", id, good + "Hidden=true\n", false },
        { "switched off", id, good + "X-GNOME-Autostart-enabled=false\n", false },
        { "not a key file", id, "Exec=/bin/true\n[[broken", false },
        { "another group only", id, "[Other]\nName=x\n", false },
        { "other letter case", "com.example.launcher.desktop", good, false },
        { "surrounding space", " com.example.Launcher.desktop", good, false },
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        // Each case starts from an empty folder. Otherwise the [Other] file would still lie under
        // the id when the letter-case entry is tried, and that case would pass for the wrong
        // reason.
        for (const QString& name : QDir(scratch.path()).entryList(QDir::Files)) {
            QFile::remove(scratch.filePath(name));
        }
        write(scratch.filePath(entry.file), entry.text);
        EXPECT_EQ(entries.isEnabled(id), entry.enabled);
    }
}

} // namespace
} // namespace tessra::system
