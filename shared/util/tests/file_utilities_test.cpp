/*
 * Tests size labels, replacing one item with a copy of another, and thread numbers. The file tests
 * work in a temporary folder that is removed with its object. The copy test is one sequence on
 * shared files: successful replacements first, then refusals, after which the files are read again
 * to show that nothing changed.
 */
#include <tessra/classic_util/FileUtilities.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <thread>

using namespace tessra::classic_util;

namespace {

// A failed assertion here leaves only this helper, and the test goes on. The file is flushed and
// closed when it goes out of scope.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // The marker keeps an unreadable file from comparing equal to an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

TEST(FileUtilities, SizeLabels)
{
    // Labels go to the nearest 100 MB, with 1 MB as 1048576 bytes and halves rounded up. 52428800
    // bytes are exactly 50 MB and give "100 MB", while one byte less gives "< 100 MB". 1073741824
    // bytes are 1024 MB and give "1000 MB". The extreme values show that rounding does not
    // overflow.
    const struct {
        qint64 bytes;
        const char* label;
    } cases[] = {
        { 0, "< 100 MB" },
        { -1, "< 100 MB" },
        { std::numeric_limits<qint64>::min(), "< 100 MB" },
        { 52'428'799, "< 100 MB" },
        { 52'428'800, "100 MB" },
        { 157'286'399, "100 MB" },
        { 157'286'400, "200 MB" },
        { 1'073'741'824, "1000 MB" },
        { std::numeric_limits<qint64>::max(), "8796093022200 MB" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(sizeOf(c.bytes), QLatin1String(c.label)) << c.bytes;
}

TEST(FileUtilities, SizeOfFile)
{
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString path = directory.filePath(QStringLiteral("big"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Exactly 50 MB, the smallest size with the label "100 MB", without writing that much data.
    ASSERT_TRUE(file.resize(52'428'800)); // sparse
    file.close();
    EXPECT_EQ(sizeOfFile(path), QStringLiteral("100 MB"));
    EXPECT_EQ(sizeOfFile(directory.filePath(QStringLiteral("missing"))), std::nullopt);
    EXPECT_EQ(sizeOfFile(QString()), std::nullopt);
}

TEST(FileUtilities, ReplaceCopyItem)
{
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const auto at = [&](const char* name) { return directory.filePath(QString::fromUtf8(name)); };
    const auto url = [&](const char* name) { return QUrl::fromLocalFile(at(name)); };
    writeFile(at("source.txt"), "new content");
    ASSERT_TRUE(QDir().mkpath(at("tree/sub")));
    writeFile(at("tree/sub/leaf.txt"), "leaf");

    // Onto an existing file, onto an existing folder, onto nothing.
    writeFile(at("existing.txt"), "old content that is longer");
    EXPECT_EQ(replaceCopyItem(url("source.txt"), url("existing.txt")), std::nullopt);
    // The old content was longer, so a copy written over it without truncation would leave a tail.
    EXPECT_EQ(readFile(at("existing.txt")), "new content");

    // The folder is not empty, so replacing it with a file means removing a tree.
    ASSERT_TRUE(QDir().mkpath(at("folder/stale")));
    EXPECT_EQ(replaceCopyItem(url("source.txt"), url("folder")), std::nullopt);
    EXPECT_EQ(readFile(at("folder")), "new content");

    EXPECT_EQ(replaceCopyItem(url("tree"), url("copy")), std::nullopt);
    EXPECT_EQ(readFile(at("copy/sub/leaf.txt")), "leaf");
    // The source tree is still there: it was copied, not moved.
    EXPECT_EQ(readFile(at("tree/sub/leaf.txt")), "leaf");

    // Refusals leave everything as it was.
    writeFile(at("keep.txt"), "keep");
    // Through this link "alias/sub/leaf.txt" lies inside "tree" although the two paths share no
    // prefix, so comparing path strings would miss it.
    ASSERT_TRUE(QFile::link(at("tree"), at("alias")));
    const struct {
        const char* name;
        QUrl source;
        QUrl destination;
    } refusals[] = {
        { "missing source", url("missing"), url("keep.txt") },
        { "same item", url("keep.txt"), url("keep.txt") },
        { "inside the source", url("tree"), url("tree/sub") },
        { "the source inside", url("tree/sub"), url("tree") },
        { "the source inside, through a linked folder", url("alias/sub/leaf.txt"), url("tree") },
        { "web source", QUrl(QStringLiteral("https://example.com/a")), url("keep.txt") },
        { "web destination", url("source.txt"), QUrl(QStringLiteral("https://example.com/a")) },
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.name);
        const auto error = replaceCopyItem(r.source, r.destination);
        ASSERT_TRUE(error);
        EXPECT_FALSE(error->message.isEmpty());
    }
    // This file was the destination of a missing source and of a web source, so it would be gone
    // or changed had either begun by removing the destination.
    EXPECT_EQ(readFile(at("keep.txt")), "keep");
    EXPECT_EQ(readFile(at("tree/sub/leaf.txt")), "leaf");

    // A destination in a folder that does not exist: the copy fails and says so.
    const auto error = replaceCopyItem(url("source.txt"), url("no-such-folder/file.txt"));
    ASSERT_TRUE(error);
    // The error names the destination, which is the side that failed, and not the source.
    EXPECT_TRUE(error->path.endsWith(QStringLiteral("no-such-folder/file.txt")));
}

TEST(FileUtilities, ThreadNumberTellsThreadsApart)
{
    const qint64 here = threadNumber();
    EXPECT_GT(here, 0);
    EXPECT_EQ(threadNumber(), here);
    qint64 other = 0;
    // Joined at once, so the value is written before it is read. The calling thread is still
    // running, so its number cannot have been reused for the other.
    std::thread([&] { other = threadNumber(); }).join();
    EXPECT_GT(other, 0);
    EXPECT_NE(other, here);
}
