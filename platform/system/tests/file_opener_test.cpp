/*
 * Checks that a file is opened with the desktop's default application, without needing a real
 * viewer. The test writes a desktop entry whose command is cp and makes it the default for plain
 * text, so a successful launch leaves a copy that can be compared with the source. Both
 * registration files have to be in place before the opener is asked. A missing file must be
 * reported through the return value and the error text.
 */
#include <tessra/system/FileOpener.h>
#include <tessra/testing/EventLoop.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tessra::system {
namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A default application for text files in the test session's own XDG
// folders: it copies the file it is given next to the test's scratch folder.
TEST(GioFileOpener, OpensWithTheDefaultApplicationAndReportsMissingFiles)
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // Checked before the first write: without the session's own folders the entry would land among
    // the user's real applications.
    ASSERT_TRUE(qEnvironmentVariableIsSet("XDG_DATA_HOME")) << "run inside scripts/with-test-session";
    QTemporaryDir scratch;
    const QString copy = scratch.filePath("opened.txt");
    ASSERT_TRUE(QDir().mkpath(data + "/applications"));
    // %f is replaced by the opened file's path, so the launch amounts to cp report.txt opened.txt.
    ASSERT_TRUE(writeFile(data + "/applications/tessra-test-viewer.desktop",
        "[Desktop Entry]\nType=Application\nName=Test viewer\nMimeType=text/plain;\nExec=cp %f " + copy.toUtf8() + "\n"));
    ASSERT_TRUE(writeFile(config + "/mimeapps.list", "[Default Applications]\ntext/plain=tessra-test-viewer.desktop\n"));

    const QString file = scratch.filePath("report.txt");
    ASSERT_TRUE(writeFile(file, "the report"));
    GioFileOpener opener;
    QString error;
    ASSERT_TRUE(opener.openFile(file, &error)) << error.toStdString();
    // The launched program runs on its own after openFile returns. "the report" has 10 bytes, so
    // waiting for that size also rules out a copy that exists but is still empty.
    ASSERT_TRUE(testing::processEventsUntil([&] { return QFile(copy).size() == 10; }, std::chrono::seconds(20)));
    QFile opened(copy);
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    EXPECT_EQ(opened.readAll(), "the report");

    // Cleared so that a text found below can only come from the second call.
    error.clear();
    EXPECT_FALSE(opener.openFile(scratch.filePath("gone.txt"), &error));
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
} // namespace tessra::system
