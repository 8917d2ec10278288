// Digesting a file's parts, which are sent from the source itself.
#include "tessra/file_provider_uploading/FileChunkReader.h"

#include <tessra/common/ZazizoruError.h>
#include <tessra/foundation/Task.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>
#include <thread>

namespace tessra::file_provider::uploading {
namespace {

constexpr std::int64_t MiB = 1024 * 1024;

// Values run from 0 to 250 and repeat every 251 bytes: with seed 0, index 1 gives 131 and index 2
// gives 262 % 251 = 11. As 251 does not divide a MiB, bytes one MiB apart differ, and a block read
// from the wrong offset shows up in a comparison.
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
    // The odd length leaves a short last block: four reads of 8 MiB and one of 1 MiB + 5 bytes.
    static const QByteArray bytes = patternBytes(33 * MiB + 5);
    return bytes;
}

// What the part's body sends: its range of the file the reader opened.
QByteArray contentOf(const FileChunk& chunk)
{
    const network::UploadBody body = chunk.body();
    const auto& range = std::get<network::UploadBody::FileRange>(body.content());
    EXPECT_TRUE(range.opened);
    QByteArray bytes(static_cast<qsizetype>(range.length), '\0');
    // Reading goes through the descriptor the chunk carries, not through a path, and pread leaves
    // the shared file position alone. An empty range makes no call and counts as 0 bytes read.
    const ssize_t got = range.length == 0
        ? 0
        : ::pread(range.opened->descriptor(), bytes.data(), static_cast<size_t>(range.length), range.offset);
    EXPECT_EQ(got, range.length);
    return bytes;
}

class ChunkReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        source = QDir(folder.path()).filePath(QStringLiteral("source.bin"));
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The QFile closes at the end of SetUp, which flushes the bytes before a test opens the
        // source.
        file.write(content);
    }

    QTemporaryDir folder;
    QString source;
    const QByteArray& content = sourceContent();
};

TEST_F(ChunkReaderTest, RangesGetTheirDigestAndAreSentFromTheSource)
{
    struct Case {
        const char* name;
        std::int64_t lower;
        std::int64_t upper;
        // Reads expected for the range: its length divided by 8 MiB, rounded up. From 25 MiB to 33
        // MiB + 5 there are 8 MiB + 5 bytes, hence 2.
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
    FileChunkReader reader(source);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The reader's count runs on across the cases, so each one is judged by the difference.
        const std::int64_t readsBefore = reader.readCount();
        const FileChunk chunk = reader.readChunk(test.lower, test.upper);
        const QByteArray expected = content.mid(test.lower, test.upper - test.lower);
        EXPECT_EQ(chunk.offset, test.lower);
        EXPECT_EQ(chunk.length, test.upper - test.lower);
        EXPECT_EQ(contentOf(chunk), expected);
        EXPECT_EQ(chunk.contentMD5, QCryptographicHash::hash(expected, QCryptographicHash::Md5).toBase64());
        // An MD5 digest has 16 bytes, which base64 with padding turns into 24 characters.
        EXPECT_EQ(chunk.contentMD5.size(), 24);
        EXPECT_EQ(reader.readCount() - readsBefore, test.reads);
    }
    // The expected digest is spelled out here, so this check does not depend on QCryptographicHash
    // as those in the loop do.
    EXPECT_EQ(reader.readChunk(0, 0).contentMD5, QByteArray("1B2M2Y8AsgTpgAmY7PhCfg=="));
}

TEST_F(ChunkReaderTest, APartIsSentFromTheFileOpenedNotWhatThePathNamesLater)
{
    auto reader = std::make_unique<FileChunkReader>(source);
    const FileChunk chunk = reader->readChunk(5, 5 + MiB);
    // Another file put in the source's place, and the reader closed: the
    // part's body still reads the bytes that were digested.
    const QString other = QDir(folder.path()).filePath(QStringLiteral("other.bin"));
    QFile replacement(other);
    ASSERT_TRUE(replacement.open(QIODevice::WriteOnly));
    // Seed 7 changes the byte at every index, and 2 MiB covers the whole range of the chunk. A
    // read from the wrong file would therefore return its full length and fail on the contents.
    replacement.write(patternBytes(2 * MiB, 7));
    replacement.close();
    // The rename takes the name away from the old file, but its data lives on while a descriptor
    // is open. The chunk has to keep that descriptor alive itself, since the reader is closed and
    // destroyed next.
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(source).constData()), 0);
    reader->close();
    reader.reset();
    const QByteArray sent = contentOf(chunk);
    EXPECT_EQ(QCryptographicHash::hash(sent, QCryptographicHash::Md5).toBase64(), chunk.contentMD5);
    EXPECT_EQ(sent, content.mid(5, MiB));
}

TEST_F(ChunkReaderTest, AFileEndingBeforeTheRangeIsTheGeneralError)
{
    FileChunkReader reader(source);
    try {
        // Only 5 of the requested bytes exist past 33 MiB. The reader must throw and not hand back
        // a shortened chunk.
        reader.readChunk(33 * MiB, 34 * MiB);
        FAIL() << "a range past the end must fail";
    } catch (const foundation::TaskError& error) {
        EXPECT_EQ(error.error().domain(), common::zazizoruErrorDomain);
        EXPECT_EQ(error.error().code(), static_cast<int>(common::ZazizoruError::Kind::general));
    }
    // The reader stays usable for the ranges that exist.
    EXPECT_EQ(contentOf(reader.readChunk(1, 3)), content.mid(1, 2));
}

TEST_F(ChunkReaderTest, AMissingOrClosedSourceIsTheSystemsError)
{
    try {
        FileChunkReader missing(QDir(folder.path()).filePath(QStringLiteral("missing")));
        FAIL() << "a missing source must fail";
    } catch (const foundation::TaskError& error) {
        EXPECT_EQ(error.error().domain(), QStringLiteral("NSPOSIXErrorDomain"));
        EXPECT_EQ(error.error().code(), ENOENT);
    }
    FileChunkReader reader(source);
    reader.close();
    EXPECT_THROW(reader.readChunk(0, 1), foundation::TaskError);
    EXPECT_EQ(reader.sourceState(), std::nullopt);
}

TEST_F(ChunkReaderTest, ReadersAtOnceGetTheirOwnRanges)
{
    FileChunkReader reader(source);
    // The vector has its full size before the threads start, so each thread writes its own element
    // and nothing is reallocated under them.
    std::vector<FileChunk> chunks(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        threads.emplace_back([&, i] {
            const auto lower = static_cast<std::int64_t>(i) * 2 * MiB;
            // Ranges start 2 MiB apart but are one byte longer, so neighbours overlap by a byte.
            // The last one ends at 16 MiB + 1, well inside the file.
            chunks[i] = reader.readChunk(lower, lower + 2 * MiB + 1);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const QByteArray expected = content.mid(static_cast<qsizetype>(i) * 2 * MiB, 2 * MiB + 1);
        EXPECT_EQ(contentOf(chunks[i]), expected) << "part " << i;
        EXPECT_EQ(chunks[i].contentMD5, QCryptographicHash::hash(expected, QCryptographicHash::Md5).toBase64())
            << "part " << i;
    }
}

} // namespace
} // namespace tessra::file_provider::uploading
