// Cutting a file into part files with their digests.
#include "tessra/file_provider_uploading/FileChunkReader.h"

#include <tessra/common/ZazizoruError.h>
#include <tessra/foundation/Task.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

namespace tessra::file_provider::uploading {
namespace {

constexpr std::int64_t MiB = 1024 * 1024;

// The pattern repeats every 251 bytes, a prime, so it never lines up with MiB boundaries. A block
// read from the wrong offset, or two blocks swapped, therefore shows up as different bytes.
QByteArray patternBytes(qsizetype size, int seed = 0)
{
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + seed) % 251);
    }
    return bytes;
}

// Made once: building it byte by byte is slow under the sanitizers.
const QByteArray& sourceContent()
{
    // The odd 5 bytes make the last read of the file a short one.
    static const QByteArray bytes = patternBytes(33 * MiB + 5);
    return bytes;
}

// A file that cannot be opened is recorded as a failure and yields empty bytes, so the caller's
// comparison still runs.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

class ChunkReaderTest : public ::testing::Test {
protected:
    // The part folder must exist before a reader is used, because the reader does not create it.
    // The source is closed, and so flushed, when the local QFile goes out of scope, before the
    // test body opens it.
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("parts")));
        source = QDir(folder.path()).filePath(QStringLiteral("source.bin"));
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QString partFolder() const { return QDir(folder.path()).filePath(QStringLiteral("parts")); }
    QStringList partFiles() const { return QDir(partFolder()).entryList(QDir::Files); }

    QTemporaryDir folder;
    QString source;
    // A reference to the shared bytes, so a new fixture for each test copies nothing.
    const QByteArray& content = sourceContent();
};

TEST_F(ChunkReaderTest, RangesBecomePartFilesWithTheirDigest)
{
    struct Case {
        const char* name;
        std::int64_t lower;
        std::int64_t upper;
        // The range length divided by 8 MiB, rounded up. The range excludes its upper bound, so 3
        // to 8 MiB + 4 is 8 MiB + 1 bytes and takes two reads.
        std::int64_t reads;
    };
    const std::vector<Case> cases {
        { "8 MiB in one read", 0, 8 * MiB, 1 },
        { "8 MiB + 1 in two reads", 3, 8 * MiB + 4, 2 },
        { "empty", 100, 100, 0 },
        { "to the end", 25 * MiB, 33 * MiB + 5, 2 },
        // More blocks than the reader holds at once: each is reused in turn.
        { "the whole file in five reads", 0, 33 * MiB + 5, 5 },
    };
    FileChunkReader reader(source, partFolder());
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The counter runs on over the reader's whole life, so each case checks the difference.
        const std::int64_t readsBefore = reader.readCount();
        const FileChunk chunk = reader.readChunk(test.lower, test.upper);
        const QByteArray expected = content.mid(test.lower, test.upper - test.lower);
        EXPECT_EQ(contentOf(chunk.path), expected);
        EXPECT_EQ(chunk.contentMD5, QCryptographicHash::hash(expected, QCryptographicHash::Md5).toBase64());
        // An MD5 digest has 16 bytes, which base64 writes as 24 characters.
        EXPECT_EQ(chunk.contentMD5.size(), 24);
        EXPECT_EQ(reader.readCount() - readsBefore, test.reads);
        EXPECT_EQ(QFileInfo(chunk.path).absolutePath(), partFolder());
        EXPECT_TRUE(QFileInfo(chunk.path).fileName().endsWith(QStringLiteral(".part")));
        // 36 characters of name, then the 5 of ".part".
        EXPECT_EQ(QFileInfo(chunk.path).fileName().size(), 36 + 5);
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(chunk.path).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u) << "other local users cannot read the part";
    }
    // Each case left a file of its own, so no part overwrote an earlier one. This has to come
    // before the next call, which adds another part.
    EXPECT_EQ(partFiles().size(), static_cast<qsizetype>(cases.size()));
    EXPECT_EQ(reader.readChunk(0, 0).contentMD5, QByteArray("1B2M2Y8AsgTpgAmY7PhCfg=="));
}

TEST_F(ChunkReaderTest, AFileEndingBeforeTheRangeIsTheGeneralErrorAndLeavesNoPart)
{
    FileChunkReader reader(source, partFolder());
    try {
        // Only 5 bytes exist past 33 MiB, so the range starts inside the file and runs out on the
        // way. That gives a part that was begun but cannot be finished.
        reader.readChunk(33 * MiB, 34 * MiB);
        FAIL() << "a range past the end must fail";
    } catch (const foundation::TaskError& error) {
        EXPECT_EQ(error.error().domain(), common::zazizoruErrorDomain);
        EXPECT_EQ(error.error().code(), static_cast<int>(common::ZazizoruError::Kind::general));
    }
    EXPECT_TRUE(partFiles().isEmpty()) << "the half-filled part is removed";
    // The reader stays usable for the ranges that exist.
    EXPECT_EQ(contentOf(reader.readChunk(1, 3).path), content.mid(1, 2));
}

TEST_F(ChunkReaderTest, SourceAndPartFolderFailuresAreTheSystemsErrors)
{
    // The constructor itself opens the source, so a missing file fails here. A missing part folder
    // is noticed only when readChunk creates its file.
    EXPECT_THROW(FileChunkReader(QDir(folder.path()).filePath(QStringLiteral("missing")), partFolder()),
        foundation::TaskError);
    FileChunkReader reader(source, QDir(folder.path()).filePath(QStringLiteral("no-such-folder")));
    try {
        reader.readChunk(0, 10);
        FAIL() << "a missing part folder must fail";
    } catch (const foundation::TaskError& error) {
        EXPECT_EQ(error.error().domain(), QStringLiteral("NSPOSIXErrorDomain"));
        EXPECT_EQ(error.error().code(), ENOENT);
    }
    reader.close();
    EXPECT_THROW(reader.readChunk(0, 1), foundation::TaskError);
}

TEST_F(ChunkReaderTest, ReadersAtOnceGetTheirOwnRanges)
{
    FileChunkReader reader(source, partFolder());
    std::vector<FileChunk> chunks(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // The index is captured by value because the loop goes on changing it. Each thread writes
        // only its own element of a vector that is already at full size, so no lock is needed.
        threads.emplace_back([&, i] {
            // The extra byte makes neighbouring ranges overlap by one, and the last one ends at 16
            // MiB + 1, well inside the source.
            const auto lower = static_cast<std::int64_t>(i) * 2 * MiB;
            chunks[i] = reader.readChunk(lower, lower + 2 * MiB + 1);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(contentOf(chunks[i].path), content.mid(static_cast<qsizetype>(i) * 2 * MiB, 2 * MiB + 1))
            << "part " << i;
    }
}

} // namespace
} // namespace tessra::file_provider::uploading
