/*
 * Checks file records, their sorting and the parts cut from them against real files in a temporary
 * directory. The fixture's helpers make a file with chosen bytes, size or time, and a record is
 * then taken from it. Several tests change or delete the file after that, because a record
 * describes the file as it was when created and has to notice the difference. Failures are
 * compared by error domain and code, or by upload error case.
 */
#include <tessra/classic_upload/File.h>
#include <tessra/classic_upload/UploadError.h>
#include <tessra/classic_upload/UploadPart.h>

#include <tessra/testing/LogCapture.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessra::classic_upload;
using tessra::testing::LogCapture;
using tessra::logging::Level;

namespace {

constexpr std::uint64_t mebibyte = 1024 * 1024;
constexpr std::uint64_t defaultPartSize = 300 * mebibyte;
// 5 * 1024^4 bytes. Divided by 10000 it gives 549755813.888, so parts must be at least 549755814
// bytes for 10000 of them to hold it.
constexpr std::uint64_t fiveTebibytes = 5497558138880ULL;

class FileRecord : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }

    // Opening for writing alone truncates, so a second call with the same name replaces the old
    // contents. The local QFile closes on return, which puts the bytes on disk before the caller
    // looks at the file.
    QString write(const QString& name, const QByteArray& bytes) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path(name);
    }

    // A sparse file: no blocks, any size.
    QString sparse(const QString& name, std::uint64_t size) const
    {
        const QByteArray native = QFile::encodeName(path(name));
        const int fd = ::open(native.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        ::close(fd);
        return path(name);
    }

    // Sets access and modification time alike, to the nanosecond. It returns void because
    // ASSERT_EQ needs that, and a failure there leaves only this helper, not the calling test.
    static void setTime(const QString& file, timespec time)
    {
        const timespec times[2] = { time, time };
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
    }

    // Gives null after noting a failure, so callers assert on the result before using it. The
    // error is read only when creation failed.
    static std::shared_ptr<File> record(const QString& file)
    {
        auto made = File::create(file);
        EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().localizedDescription().toStdString());
        return made.ok() ? made.value() : nullptr;
    }

    QTemporaryDir dir;
};

// A link is followed for size and time, but the record keeps the path it was given. Both rounds
// therefore expect the 5 bytes and the time of a.bin, while path() differs.
TEST_F(FileRecord, KeepsSizeAndNanosecondTimeAndFollowsLinks)
{
    const QString file = write("a.bin", "hello");
    setTime(file, { 1700000000, 123456789 });
    ASSERT_TRUE(QFile::link(file, path("link")));
    for (const QString& location : { file, path("link") }) {
        const auto made = record(location);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->size(), 5u);
        // 1700000000 s * 10^9 + 123456789 ns; a time cut to seconds or microseconds would fail
        // here.
        EXPECT_EQ(made->date().time_since_epoch(), std::chrono::nanoseconds(1700000000123456789LL));
        EXPECT_FALSE(made->isUploaded());
        EXPECT_EQ(made->path(), location);
        EXPECT_TRUE(made->folderIDsCache().expired());
    }
}

TEST_F(FileRecord, RefusesWhatCannotBeUploaded)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    ASSERT_TRUE(QFile::link(path("nowhere"), path("dangling")));
    // Paths are passed as native bytes because the last one is not valid UTF-8. That file is never
    // made, yet the expected code is EILSEQ and not ENOENT, so the encoding is judged before a
    // missing file is reported. The dangling link gives ENOENT because its target is what gets
    // looked up.
    const std::pair<QByteArray, int> cases[] = {
        { QFile::encodeName(path("fifo")), EINVAL },
        { QFile::encodeName(path("folder")), EINVAL },
        { QFile::encodeName(path("missing")), ENOENT },
        { QFile::encodeName(path("dangling")), ENOENT },
        { QFile::encodeName(dir.path()) + "/bad\xff\xfe", EILSEQ },
    };
    for (const auto& [native, code] : cases) {
        SCOPED_TRACE(native.toStdString());
        const auto made = File::create(native);
        ASSERT_FALSE(made.ok());
        EXPECT_EQ(made.error().domain(), posixErrorDomain);
        EXPECT_EQ(made.error().code(), code);
        EXPECT_FALSE(made.error().localizedDescription().isEmpty());
    }
}

TEST_F(FileRecord, ModifiedOnlyByTimeOrDisappearance)
{
    LogCapture log;
    const QString file = write("a.bin", "abc");
    setTime(file, { 1700000000, 5 });
    const auto made = record(file);
    ASSERT_TRUE(made);
    EXPECT_FALSE(made->isModified());

    // One nanosecond later is enough to count as modified.
    setTime(file, { 1700000000, 6 });
    EXPECT_TRUE(made->isModified());

    // Rewritten with new bytes and a new size, given back its old time.
    write("a.bin", "abcdef");
    // The size has gone from 3 to 6 bytes, but only the time is compared, so the change goes
    // unnoticed by design of this check.
    setTime(file, { 1700000000, 5 });
    EXPECT_FALSE(made->isModified());

    ASSERT_TRUE(QFile::remove(file));
    EXPECT_TRUE(made->isModified());
    const auto errors = log.texts(Level::Error);
    // The earlier calls logged no errors; only the failed look at the deleted file did, and that
    // failure counts as modified.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.front().contains("No such file or directory"));
}

// A count is a pair: full parts, then the bytes left over for a shorter last part. The limit of
// 10000 applies to both together: 10000 full parts pass, but one more byte would need part 10001
// and is refused.
TEST_F(FileRecord, CountsPartsOfSparseFiles)
{
    struct Case {
        std::uint64_t size;
        std::uint64_t partSize;
        std::optional<PartCount> expected; // none: too many parts
    };
    // 549755814, the smallest part size that fits five tebibytes. It gives 9999 full parts and
    // 549754694 bytes left over, 10000 parts in all. One byte above five tebibytes still fits, so
    // this count sets no limit on file size itself.
    const std::uint64_t large = fiveTebibytes / 10000 + 1;
    const Case cases[] = {
        { 0, defaultPartSize, PartCount { 0, 0 } },
        { defaultPartSize - 1, defaultPartSize, PartCount { 0, defaultPartSize - 1 } },
        { defaultPartSize, defaultPartSize, PartCount { 1, 0 } },
        { defaultPartSize + 1, defaultPartSize, PartCount { 1, 1 } },
        { 10000 * defaultPartSize - 1, defaultPartSize, PartCount { 9999, defaultPartSize - 1 } },
        { 10000 * defaultPartSize, defaultPartSize, PartCount { 10000, 0 } },
        { 10000 * defaultPartSize + 1, defaultPartSize, std::nullopt },
        { fiveTebibytes - 1, large, PartCount { (fiveTebibytes - 1) / large, (fiveTebibytes - 1) % large } },
        { fiveTebibytes, large, PartCount { fiveTebibytes / large, fiveTebibytes % large } },
        { fiveTebibytes + 1, large, PartCount { (fiveTebibytes + 1) / large, (fiveTebibytes + 1) % large } },
        { fiveTebibytes, defaultPartSize, std::nullopt },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.size);
        const auto made = record(sparse("sparse", row.size));
        ASSERT_TRUE(made);
        ASSERT_EQ(made->size(), row.size);
        const auto parts = made->countParts(row.partSize);
        if (row.expected) {
            ASSERT_TRUE(parts.ok());
            EXPECT_EQ(parts.value(), *row.expected);
        } else {
            ASSERT_FALSE(parts.ok());
            EXPECT_TRUE(UploadError::is(parts.error(), UploadError::Case::partNumberExceeded));
        }
    }
    // A part size of zero comes back as an error instead of dividing by zero.
    EXPECT_FALSE(record(sparse("zero", 10))->countParts(0).ok());
}

// Paths are compared in composed form by Unicode scalar value. Left decomposed, the accented name
// would start with a plain e and sort before z; composed it is U+00E9 and comes after. The two
// spellings then compare equal, and a stable sort keeps them in the order they were made.
TEST_F(FileRecord, SortsByComposedPathStably)
{
    const QString composed = QStringLiteral("\u00e9"); // é
    const QString decomposed = QStringLiteral("e\u0301");
    std::vector<std::shared_ptr<File>> files;
    // U+1F600 is above U+FFFD as a scalar, below it as UTF-16 code units.
    for (const QString& name :
        { QStringLiteral("z"), decomposed, QStringLiteral("\U0001F600"), QStringLiteral("\uFFFD"), composed,
            QStringLiteral("a b"), QStringLiteral("a/c") }) {
        // The folder has to exist before write() can create a file in it.
        if (name == QStringLiteral("a/c")) {
            QDir(dir.path()).mkdir("a");
        }
        files.push_back(record(write(name, "x")));
    }
    const auto second = files[4]; // the composed é, made after the decomposed one
    sortByPath(files);
    QStringList names;
    for (const auto& file : files) {
        // Drops the directory and the slash after it, leaving the relative name.
        names.append(file->path().mid(dir.path().size() + 1));
    }
    EXPECT_EQ(names,
        QStringList({ "a b", "a/c", "z", decomposed, composed, QStringLiteral("\uFFFD"), QStringLiteral("\U0001F600") }));
    EXPECT_EQ(files[4], second);
}

TEST_F(FileRecord, PartsStreamExactlyTheirSlice)
{
    QByteArray bytes;
    for (int i = 0; i < 1000; ++i) {
        bytes.append(static_cast<char>(i % 251));
    }
    const auto file = record(write("data", bytes));
    ASSERT_TRUE(file);
    // 300 bytes from offset 700, as part 3, which is exactly the end of the 1000-byte file.
    const UploadPart last(file, 300, 700, 3);
    QByteArray read;
    int chunks = 0;
    ASSERT_TRUE(last.readData(
                        [&](const char* data, std::size_t length) {
                            EXPECT_LE(length, 64u);
                            read.append(data, static_cast<qsizetype>(length));
                            ++chunks;
                            return true;
                        },
                        64)
                    .ok());
    EXPECT_EQ(read, bytes.mid(700, 300));
    // 300 bytes in chunks of at most 64: four of 64 and a last one of 44.
    EXPECT_EQ(chunks, 5);

    // Shortened below the slice's end: refused, never a short part.
    ASSERT_EQ(::truncate(QFile::encodeName(path("data")).constData(), 800), 0);
    const auto shortened = last.readData([](const char*, std::size_t) { return true; });
    ASSERT_FALSE(shortened.ok());
    EXPECT_TRUE(UploadError::is(shortened.error(), UploadError::Case::cannotReadFile));

    ASSERT_TRUE(QFile::remove(path("data")));
    const auto removed = last.readData([](const char*, std::size_t) { return true; });
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().domain(), posixErrorDomain);
    EXPECT_EQ(removed.error().code(), ENOENT);
}

TEST_F(FileRecord, EmptyFilePartReadsNothingWithoutOpening)
{
    const auto file = record(write("empty", ""));
    ASSERT_TRUE(file);
    // With the file gone, success shows that a part of zero bytes never tries to open it.
    ASSERT_TRUE(QFile::remove(path("empty")));
    bool called = false;
    EXPECT_TRUE(UploadPart(file, 0, 0, 1)
                    .readData([&](const char*, std::size_t) {
                        called = true;
                        return true;
                    })
                    .ok());
    EXPECT_FALSE(called);
}

} // namespace
