// The reader with the standard operations, on archives written by GNU tar and
// Python's tarfile, checked against what GNU tar itself extracts.
#include "TarBuilder.h"

#include "tessra/unarchiver/StandardOperations.h"

#include "tessra/testing/ChildProcess.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utime.h>

namespace {

using tessra::unarchiver::standardOperationSet;

// The defaulted comparison covers the three fields, so two folders with the same members but
// different times are unequal. A caller that doesn't care about folder times has to level them
// first or compare field by field. A folder's content stays empty.
struct Entry {
    bool folder = false;
    QByteArray content;
    // Whole seconds: st_mtime drops the fraction, which suits the tar header's own time field.
    qint64 mtime = 0;
    bool operator==(const Entry&) const = default;
};

// Keys are paths relative to the root, so trees in different places can be compared directly, and
// the map's order makes failures come out in the same order on each run. The checks are EXPECTs
// because a function that returns a value cannot use ASSERT; a failed lstat or open therefore
// marks the test as failed and the walk goes on.
std::map<QString, Entry> snapshot(const QString& root)
{
    std::map<QString, Entry> entries;
    // Hidden and System widen the listing to dot files, special files and dangling links, so an
    // unexpected leftover adds an entry instead of going unseen. Links to folders are listed but
    // not entered, as FollowSymlinks is not given.
    QDirIterator it(
        root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat status { };
        // lstat describes a link itself, so a link to a folder is not recorded as a folder.
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0);
        Entry entry;
        entry.folder = S_ISDIR(status.st_mode);
        entry.mtime = status.st_mtime;
        if (!entry.folder) {
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            entry.content = file.readAll();
        }
        entries[QDir(root).relativeFilePath(path)] = entry;
    }
    return entries;
}

// Drives the reader the way a caller must: start once, extract items while the result is 0, then
// end, after an error too. What comes back is the first non-zero result, so a complete archive
// gives tarEndOfArchive and not 0. No progress callback is passed.
int32_t extractWithReader(const QString& archive, const QString& destination)
{
    const OperationSet ops = standardOperationSet();
    // The encoded names are held in locals because constData() points into them; they stay alive
    // until the extraction has ended.
    const QByteArray archivePath = QFile::encodeName(archive);
    const QByteArray destinationPath = QFile::encodeName(destination);
    TarExtraction* extraction = tarStartExtraction(archivePath.constData(), destinationPath.constData(), &ops);
    if (!extraction) {
        // Stands for "could not even start", for instance when the archive does not exist. The
        // last test in this file compares against the same number, so change both together.
        return 16;
    }
    int32_t result = 0;
    do {
        result = tarExtractItem2(extraction, nullptr, nullptr);
    } while (result == 0);
    tarEndExtraction(extraction);
    return result;
}

// A failed command is reported here with its error output, and the false lets the caller stop
// through ASSERT_TRUE. Ignoring the result would let a test go on with an archive that was not
// written.
bool run(const QString& program, const QStringList& arguments, const QString& folder = {})
{
    const auto child = tessra::testing::runChildProcess(program, arguments, folder);
    if (!child.succeeded()) {
        ADD_FAILURE() << program.toStdString() << " " << arguments.join(' ').toStdString() << ": "
                      << child.standardError.toStdString();
        return false;
    }
    return true;
}

// The parent folder must exist already. An ASSERT that fails in here leaves this helper alone: the
// failure is recorded, but the calling test carries on.
void writeFile(const QString& path, const QByteArray& content, qint64 mtime)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    // Closing flushes what QFile still buffers. If the time were set first, that late write would
    // replace it with the current time.
    file.close();
    const utimbuf times { static_cast<time_t>(mtime), static_cast<time_t>(mtime) };
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
}

// Call this after the folder's contents are complete, because creating an entry in a folder sets
// the folder's time to now.
void setFolderTime(const QString& path, qint64 mtime)
{
    const utimbuf times { static_cast<time_t>(mtime), static_cast<time_t>(mtime) };
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
}

// A tree with the shapes that matter: nested folders, block-boundary sizes, a
// file over one 4 MiB chunk, a path longer than the name field, non-ASCII names.
void makeTree(const QString& root)
{
    // The folder path is 4 + 60 + 1 + 70 = 135 bytes, and the file put in it below adds a slash
    // and 94 more, 230 in total. That is too long for the 100-byte name field, yet it splits at
    // the last slash into a prefix of 135 (limit 155) and a name of 94, so ustar can still hold
    // it.
    const QString longFolder = "top/" + QString(60, 'f') + "/" + QString(70, 'g');
    ASSERT_TRUE(QDir(root).mkpath(longFolder));
    // Stays empty, so it reaches the output through its own folder member and not as the parent of
    // some file.
    ASSERT_TRUE(QDir(root).mkpath("top/空のフォルダ"));
    writeFile(root + "/top/empty", {}, 1600000001);
    writeFile(root + "/top/one", "x", 1600000002);
    // 511 bytes leave one byte of padding, 512 leave none, and 513 spill one byte into a second
    // block that is then padded with 511. A mistake in rounding to blocks would misplace the
    // header that follows.
    writeFile(root + "/top/511", QByteArray(511, 'a'), 1600000003);
    writeFile(root + "/top/512", QByteArray(512, 'b'), 1600000004);
    writeFile(root + "/top/513", QByteArray(513, 'c'), 1600000005);
    // 5242897 bytes: one full chunk of 4194304 and a rest of 1048593, which ends 17 bytes into a
    // block and so needs padding too.
    QByteArray big(5 * 1024 * 1024 + 17, '\0');
    for (qsizetype i = 0; i < big.size(); ++i) {
        // The pattern repeats after 251 bytes, a prime that divides neither the block size nor the
        // chunk size. A block or chunk that is repeated, dropped or swapped therefore changes the
        // content, which a constant fill would hide.
        big[i] = static_cast<char>((i * 131) % 251);
    }
    writeFile(root + "/top/big.bin", big, 1600000006);
    writeFile(root + "/" + longFolder + "/" + QString(90, 'h') + ".txt", "deep", 1600000007);
    writeFile(root + "/top/日本語.txt", "こんにちは", 1600000008);
    // Folder times come last because the files written above have changed them. The order among
    // these four calls is free: setting a folder's time does not touch its parent's.
    setFolderTime(root + "/" + longFolder, 1500000001);
    setFolderTime(root + "/top/" + QString(60, 'f'), 1500000002);
    setFolderTime(root + "/top/空のフォルダ", 1500000003);
    setFolderTime(root + "/top", 1500000004);
}

// Extracts with the reader and with GNU tar into fresh folders and compares
// what both wrote (folder times aside: members landing in a folder change it).
std::map<QString, Entry> expectReaderMatchesGnuTar(const QString& archive)
{
    // Both output folders are named after the archive, so this works once for an archive: a second
    // call finds them in place and mkdir fails. FolderChainsAreFollowedAcrossMembers relies on the
    // "-reader" name.
    const QString byReader = archive + "-reader";
    const QString byTar = archive + "-tar";
    EXPECT_TRUE(QDir().mkdir(byReader));
    EXPECT_TRUE(QDir().mkdir(byTar));
    EXPECT_EQ(extractWithReader(archive, byReader), tarEndOfArchive) << archive.toStdString();
    EXPECT_TRUE(run("tar", { "-xf", archive, "-C", byTar }));
    const auto expected = snapshot(byTar);
    auto actual = snapshot(byReader);
    // Takes over GNU tar's time for folders both sides have, so the comparison below still covers
    // names, kinds, contents and file times. A folder the reader alone made is left as it is and
    // shows up as a difference in the maps.
    for (auto& [path, entry] : actual) {
        if (entry.folder && expected.count(path)) {
            entry.mtime = expected.at(path).mtime;
        }
    }
    EXPECT_TRUE(actual == expected) << archive.toStdString() << ": " << actual.size() << " entries against "
                                    << expected.size();
    // What GNU tar wrote is returned, so the callers' counts check the reference itself. Without
    // them two empty trees would also agree.
    return expected;
}

// Run with "-c", so sys.argv[1] is the first argument after the script. The filter cuts times to
// whole seconds because tarfile writes an "mtime" record for a time held as a float, and the
// reader refuses that key. Adding "top" brings in everything below it.
const char* pythonWriter = R"(
import sys, tarfile
archive, source, form = sys.argv[1], sys.argv[2], sys.argv[3]
def whole_seconds(info):
    info.mtime = int(info.mtime)
    return info
fmt = tarfile.USTAR_FORMAT if form == 'ustar' else tarfile.PAX_FORMAT
with tarfile.open(archive, 'w', format=fmt) as tar:
    tar.add(source + '/top', arcname='top', filter=whole_seconds)
)";

struct Writer {
    const char* name;
    QString program;
    QStringList arguments; // before the archive and source arguments
};

// The parameter names the tool and format that write the archive, one of the four values given to
// INSTANTIATE_TEST_SUITE_P.
class RealArchives : public ::testing::TestWithParam<const char*> { };

// Three trees are compared: the reader's output against GNU tar's, and GNU tar's against the
// source. The second comparison keeps a wrong reference from passing as agreement. Entries are
// checked one at a time here, so a failure names the path and the field.
TEST_P(RealArchives, ReaderMatchesGnuTar)
{
    const QString form = GetParam();
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString source = scratch.filePath("source");
    ASSERT_TRUE(QDir().mkpath(source));
    makeTree(source);
    // The non-ASCII and long names need pax records in the pax forms; ustar takes the long path in its prefix.
    const QString archive = scratch.filePath("a.tessrazip");
    if (form == "gnu-ustar") {
        ASSERT_TRUE(run("tar", { "--format=ustar", "-cf", archive, "-C", source, "top" }));
    } else if (form == "gnu-pax") {
        // Deleting the three time keys leaves the modification time to the plain header field.
        // With them GNU tar would write records for keys the reader does not accept, and the
        // extraction would end with paxHeaderMalformed.
        ASSERT_TRUE(run("tar",
            { "--format=pax", "--pax-option=delete=atime,delete=ctime,delete=mtime", "-cf", archive, "-C", source,
                "top" }));
    } else {
        // Reached by both Python forms; whatever is not "python-ustar" is written as pax.
        ASSERT_TRUE(run("python3", { "-c", pythonWriter, archive, source, form == "python-ustar" ? "ustar" : "pax" }));
    }

    const QString byReader = scratch.filePath("reader");
    const QString byTar = scratch.filePath("tar");
    ASSERT_TRUE(QDir().mkdir(byReader));
    ASSERT_TRUE(QDir().mkdir(byTar));
    EXPECT_EQ(extractWithReader(archive, byReader), tarEndOfArchive);
    ASSERT_TRUE(run("tar", { "-xf", archive, "-C", byTar }));

    const auto expected = snapshot(byTar);
    const auto actual = snapshot(byReader);
    // Four folders (top, the two long ones and the empty one) and eight files. Adding to makeTree
    // means changing this number.
    ASSERT_EQ(expected.size(), 12u);
    for (const auto& [path, entry] : expected) {
        // Has to stop the test, because at() below throws for a path that is missing.
        ASSERT_TRUE(actual.count(path)) << "missing " << path.toStdString();
        EXPECT_EQ(actual.at(path).folder, entry.folder) << path.toStdString();
        // EXPECT_TRUE on the comparison prints just the path on a mismatch; EXPECT_EQ would print
        // the contents, over 5 MiB of them for big.bin.
        EXPECT_TRUE(actual.at(path).content == entry.content) << path.toStdString();
        // A folder's time is set when it is made; its members then change it, so only files keep theirs.
        if (!entry.folder) {
            EXPECT_EQ(actual.at(path).mtime, entry.mtime) << path.toStdString();
        }
    }
    // The loop has shown that each expected path is present, so equal sizes now mean that the
    // reader wrote nothing extra.
    EXPECT_EQ(actual.size(), expected.size());
    // Folders pass without a comparison because of the first half of the condition; files must
    // match the source in content and time.
    const auto original = snapshot(source);
    for (const auto& [path, entry] : original) {
        EXPECT_TRUE(entry.folder || expected.at(path) == entry) << "GNU tar must reproduce " << path.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Writers, RealArchives, ::testing::Values("gnu-ustar", "gnu-pax", "python-ustar", "python-pax"));

TEST(RealArchives, PythonPaxWithTimeRecordsIsRefused)
{
    // tarfile's own pax writer adds "mtime" records, which the format does not carry.
    QTemporaryDir scratch;
    writeFile(scratch.filePath("f"), "x", 1600000000);
    const QString archive = scratch.filePath("t.tessrazip");
    // The half second is what forces the record: a ustar time field holds whole seconds, so
    // tarfile puts the exact value in a pax header. It is set by hand, so the outcome doesn't
    // depend on the times the file system keeps. The header comes before the file, so the first
    // extraction call already fails.
    ASSERT_TRUE(run("python3",
        { "-c",
            "import sys,tarfile\n"
            "t=tarfile.open(sys.argv[1],'w',format=tarfile.PAX_FORMAT)\n"
            "i=t.gettarinfo(sys.argv[2],'f'); i.mtime=1600000000.5\n"
            "t.addfile(i,open(sys.argv[2],'rb')); t.close()",
            archive, scratch.filePath("f") }));
    ASSERT_TRUE(QDir().mkdir(scratch.filePath("out")));
    EXPECT_EQ(extractWithReader(archive, scratch.filePath("out")), paxHeaderMalformed);
}

TEST(RealArchives, OldStyleRegularFilesAreExtractedLikeGnuTar)
{
    // Type NUL is how the oldest tar programs marked regular files.
    QTemporaryDir scratch;
    const QString archive = scratch.filePath("old.tessrazip");
    // AREGTYPE is the NUL type. The two old-style files stand on either side of an ordinary one,
    // so treating the NUL type wrongly would also disturb the members after it.
    ASSERT_TRUE(run("python3",
        { "-c",
            "import io,sys,tarfile\n"
            "t=tarfile.open(sys.argv[1],'w',format=tarfile.USTAR_FORMAT)\n"
            "d=tarfile.TarInfo('d'); d.type=tarfile.DIRTYPE; d.mtime=1600000000; t.addfile(d)\n"
            "for name,data in (('d/old','first'),('d/new','second'),('d/old2','third')):\n"
            "  i=tarfile.TarInfo(name); i.size=len(data); i.mtime=1600000001\n"
            "  i.type=tarfile.REGTYPE if name=='d/new' else tarfile.AREGTYPE\n"
            "  t.addfile(i,io.BytesIO(data.encode()))\n"
            "t.close()",
            archive }));
    const auto expected = expectReaderMatchesGnuTar(archive);
    // The folder "d" and its three files.
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(expected.at("d/old").content, "first");
}

// Members in the order given, each folder before what it holds, whatever the order.
QString archiveInOrder(const QTemporaryDir& scratch, const QString& name, const QStringList& folders,
    const QStringList& files, const QStringList& order)
{
    const QString source = scratch.filePath(name + "-source");
    // mkpath makes missing parents, so the folders may be listed in any order. They must come
    // before the files, as writeFile makes no folders.
    for (const QString& folder : folders) {
        EXPECT_TRUE(QDir().mkpath(source + "/" + folder));
    }
    for (const QString& file : files) {
        // A file's content is its own path, so a file that lands in the wrong folder under the
        // same name, such as "a/1" for "b/1", is caught by its content.
        writeFile(source + "/" + file, file.toUtf8(), 1600000000);
    }
    const QString archive = scratch.filePath(name + ".tessrazip");
    // Without --no-recursion, naming "a" would pull in its contents right there, in directory
    // order, and naming them again later would add them twice. With it the archive holds exactly
    // the names in the order list.
    EXPECT_TRUE(run("tar",
        QStringList { "--format=pax", "--pax-option=delete=atime,delete=ctime,delete=mtime", "--no-recursion", "-cf",
            archive, "-C", source }
            + order));
    return archive;
}

TEST(RealArchives, FolderChainsAreFollowedAcrossMembers)
{
    // The operations keep the folders of the last path open for the next member; these orders move
    // that chain around: back and forth between two folders, up to the top and down again, and
    // far deeper than the chain holds.
    QTemporaryDir scratch;
    {
        const QStringList folders { "a", "b", "a/s", "b/s" };
        const QStringList files { "a/1", "b/1", "top", "a/s/2", "b/s/2", "a/3", "b/3", "a/s/4" };
        // "a/s/2" is followed by "top", which lies directly in the destination, and then by
        // "b/s/2", so the chain has to be given up completely and built again along another
        // branch. The last member returns to "a/s" after visits to "b" and "a".
        const QStringList order { "a", "b", "a/1", "b/1", "a/s", "b/s", "a/s/2", "top", "b/s/2", "a/3", "b/3",
            "a/s/4" };
        const auto entries = expectReaderMatchesGnuTar(archiveInOrder(scratch, "alternating", folders, files, order));
        EXPECT_EQ(entries.size(), 12u);
        // Nothing stays cached once the archive is closed: the same paths made anew are reached afresh.
        const QString again = scratch.filePath("alternating.tessrazip-reader");
        ASSERT_TRUE(QDir(again).removeRecursively());
        ASSERT_TRUE(QDir().mkdir(again));
        EXPECT_EQ(extractWithReader(scratch.filePath("alternating.tessrazip"), again), tarEndOfArchive);
        EXPECT_EQ(snapshot(again).size(), 12u);
    }
    {
        QStringList folders;
        QStringList files;
        QString path = "d";
        // Depth 1 is "d", depth 2 is "d/d", and so on to 200. Files are placed at depths 1, 30 to
        // 34, 100 and 200, eight in all. The deepest path has 401 bytes, more than the 256 a
        // prefix, slash and name can carry, so it needs a pax path record.
        for (int depth = 1; depth <= 200; ++depth) {
            folders << path;
            if (depth == 1 || (depth >= 30 && depth <= 34) || depth == 100 || depth == 200) {
                files << path + "/f";
            }
            path += "/d";
        }
        QStringList order = folders;
        order += files;
        // Comes directly after the file at depth 200, so the reader must climb from the deepest
        // folder back to the second one. It joins the files list after the order was built from
        // that list, or it would be archived twice.
        order << "d/d/f2";
        files << "d/d/f2";
        const auto entries = expectReaderMatchesGnuTar(archiveInOrder(scratch, "deep", folders, files, order));
        // 200 folders, the eight files from the loop and "d/d/f2".
        EXPECT_EQ(entries.size(), 209u);
        EXPECT_EQ(entries.count(QString("d/").repeated(200) + "f"), 1u);
    }
}

TEST(RealArchives, SparseMembersAreRefusedWithoutWritingTheirZeros)
{
    QTemporaryDir scratch;
    const QString source = scratch.filePath("s");
    ASSERT_TRUE(QDir().mkpath(source + "/d"));
    {
        QFile sparse(source + "/d/sparse");
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        // Seeking past the end and writing three bytes leaves a hole of 64 MiB that takes no space
        // on file systems with sparse files.
        ASSERT_TRUE(sparse.seek(64 * 1024 * 1024));
        sparse.write("end");
    }
    struct Case {
        const char* what;
        QStringList options;
        int32_t expected;
    };
    const QString timesDeleted = "--pax-option=delete=atime,delete=ctime,delete=mtime";
    // The two GNU formats mark a sparse member with header type 'S', which the reader does not
    // know. The pax variants describe the holes in GNU.sparse records instead, so there it is an
    // unknown key that ends the extraction.
    const Case cases[] = {
        { "gnu", { "--format=gnu" }, unknownHeaderType },
        { "oldgnu", { "--format=oldgnu" }, unknownHeaderType },
        { "pax 0.0", { "--format=pax", "--sparse-version=0.0", timesDeleted }, paxHeaderMalformed },
        { "pax 0.1", { "--format=pax", "--sparse-version=0.1", timesDeleted }, paxHeaderMalformed },
        { "pax 1.0", { "--format=pax", "--sparse-version=1.0", timesDeleted }, paxHeaderMalformed },
    };
    for (const Case& c : cases) {
        const QString archive = scratch.filePath(QString(c.what).replace(' ', '-') + ".tessrazip");
        ASSERT_TRUE(run("tar",
            c.options
                + QStringList { "--sparse", "-cf", archive, "-C", source, "d" }));
        // Proves that tar really stored the file as sparse. If it had written the zeros out, the
        // member would be an ordinary file and the case would check nothing.
        ASSERT_LT(QFileInfo(archive).size(), 64 * 1024) << c.what;
        const QString out = scratch.filePath(QString("out-") + c.what);
        ASSERT_TRUE(QDir().mkdir(out));
        EXPECT_EQ(extractWithReader(archive, out), c.expected) << c.what;
        const auto written = snapshot(out);
        for (const auto& [path, entry] : written) {
            // The folder "d" comes before the sparse file and may be there. Even an empty file
            // counts as a failure, so the refusal must come before the output is opened.
            EXPECT_TRUE(entry.folder) << c.what << ": " << path.toStdString() << " was written";
        }
    }
}

// Makes writes past `limit` bytes fail as on a full disk (EFBIG instead of the signal) until destroyed.
class FileSizeLimit {
public:
    // The limit belongs to the whole process, is inherited by child processes and covers files
    // unrelated to the test, so keep the object's scope as small as the extraction. Check isSet()
    // before relying on it.
    explicit FileSizeLimit(rlim_t limit)
    {
        // Ignored before the limit is lowered, because the default action of SIGXFSZ ends the
        // process at the first write that goes too far.
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        // Lowers the soft limit and keeps the hard one: a process without privileges may raise its
        // soft limit up to the hard limit again, but cannot raise a lowered hard limit.
        const rlimit lowered { limit, m_previous.rlim_max };
        m_set = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        // The old handler returns after the old limit is back, so at no moment do the low limit
        // and the default action hold together.
        std::signal(SIGXFSZ, m_previousHandler);
    }
    // A copy would put the old limit back when it is destroyed, while the first object is still
    // meant to hold the low one.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool isSet() const { return m_set; }

private:
    rlimit m_previous { };
    void (*m_previousHandler)(int) = nullptr;
    bool m_set = false;
};

// Three files in a row: one that fits under the limit, one that exceeds it and one behind it. The
// last shows that the extraction ends at the failure instead of going on with the next member.
TEST(StandardOperations, AFailedWriteEndsWithItsCodeAndRemovesThePartialFile)
{
    QTemporaryDir scratch;
    const QString source = scratch.filePath("s");
    ASSERT_TRUE(QDir().mkpath(source + "/d"));
    writeFile(source + "/d/a", "small", 1000);
    writeFile(source + "/d/big", QByteArray(1024 * 1024, 'b'), 1000);
    writeFile(source + "/d/c", "after", 1000);
    const QString archive = scratch.filePath("a.tessrazip");
    ASSERT_TRUE(run("tar", { "--format=ustar", "-cf", archive, "-C", source, "d/a", "d/big", "d/c" }));
    const QString out = scratch.filePath("out");
    ASSERT_TRUE(QDir().mkpath(out + "/d"));
    int32_t result = 0;
    {
        // 256 KiB lets the five bytes of "d/a" through and stops the 1 MiB of "d/big" part way.
        // The limit starts after tar has run, since the archive itself is larger than that and tar
        // would inherit the limit.
        const FileSizeLimit limit(256 * 1024);
        ASSERT_TRUE(limit.isSet());
        result = extractWithReader(archive, out);
    }
    // A failed write shares its code with a failed open. "d/c" would have fitted under the limit,
    // so its absence from the listing below comes from the reader stopping.
    EXPECT_EQ(result, outputFileOpenFailed);
    EXPECT_EQ(QDir(out + "/d").entryList(QDir::Files), QStringList { "a" }) << "the partial file must go";
}

// A destination holding links out of it: "linkedFolder" to a folder outside,
// "linkedFile" to the file "victim" there, "dangling" to a name there that does not exist.
struct LinkedDestination {
    // Uses EXPECT because ASSERT returns from the function it stands in, which a constructor does
    // not allow.
    LinkedDestination()
    {
        EXPECT_TRUE(QDir().mkdir(outside));
        EXPECT_TRUE(QDir().mkdir(destination));
        writeFile(outside + "/victim", "keep", 1000);
        EXPECT_TRUE(QFile::link(outside, destination + "/linkedFolder"));
        EXPECT_TRUE(QFile::link(outside + "/victim", destination + "/linkedFile"));
        // Opening this link for writing in the ordinary way would create "new" in the outside
        // folder, where the callers' listing would show it.
        EXPECT_TRUE(QFile::link(outside + "/new", destination + "/dangling"));
    }
    // Must stay the first member: members are initialised in the order they are declared, and both
    // paths below are made from it. Its destructor also removes both folders.
    QTemporaryDir scratch;
    const QString outside = scratch.filePath("outside");
    const QString destination = scratch.filePath("dest");
};

TEST(StandardOperations, MembersNeverReachThroughLinksOrParents)
{
    // Through the reader, so the folders of the members before are cached when the bad one comes.
    using tessra::unarchiver::testing::TarBuilder;
    struct Case {
        const char* member;
        bool folder;
        int32_t expected;
    };
    // A link in the way shows up as a failed open or a failed folder creation, while a ".."
    // component is refused as bad structure whatever it would resolve to. Case "ok/dangling" is
    // special: its link doesn't exist yet when the extraction starts.
    const Case cases[] = {
        { "linkedFile", false, outputFileOpenFailed },
        { "linkedFolder/new", false, outputFileOpenFailed },
        { "dangling", false, outputFileOpenFailed },
        { "ok/dangling", false, outputFileOpenFailed },
        { "linkedFolder/sub", true, createFolderFailed },
        { "ok/../linkedFolder/new", false, badTarStructure },
        { "ok/a/../../new", true, badTarStructure },
    };
    for (const Case& c : cases) {
        const LinkedDestination linked;
        const QString& outside = linked.outside;
        const QString& destination = linked.destination;
        QTemporaryDir scratch;
        TarBuilder archive;
        // The first two calls extract these, so the member under test is the third and
        // results.size() is 2 just before it is reached.
        archive.folder("ok").file("ok/a", "1");
        if (c.folder) {
            archive.folder(c.member);
        } else {
            archive.file(c.member, "bad");
        }
        const QString path = scratch.filePath("a.tessrazip");
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            const std::string& bytes = archive.end().bytes();
            file.write(bytes.data(), qint64(bytes.size()));
        }
        const OperationSet ops = standardOperationSet();
        const QByteArray archivePath = QFile::encodeName(path);
        const QByteArray destinationPath = QFile::encodeName(destination);
        TarExtraction* extraction = tarStartExtraction(archivePath.constData(), destinationPath.constData(), &ops);
        ASSERT_NE(extraction, nullptr);
        std::vector<int32_t> results;
        do {
            results.push_back(tarExtractItem2(extraction, nullptr, nullptr));
            // The link can't be planted beforehand because the archive itself makes "ok", and
            // creating a folder that exists is an error.
            if (results.size() == 2 && std::string(c.member) == "ok/dangling") {
                // Planted in a folder the archive made, once that folder is cached.
                ASSERT_TRUE(QFile::link(outside + "/new", destination + "/ok/dangling"));
            }
        } while (results.back() == tarItemExtracted);
        tarEndExtraction(extraction);
        EXPECT_EQ(results.back(), c.expected) << c.member;
        // System is needed to list links whose target is missing; together with the other filters
        // it makes an unexpected entry of that kind visible too.
        EXPECT_EQ(QDir(outside).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System),
            QStringList { "victim" })
            << c.member;
        // Catches a write or a changed time that went through "linkedFile", neither of which would
        // alter the listing above.
        EXPECT_EQ(snapshot(outside).at("victim"), (Entry { false, "keep", 1000 })) << c.member;
        EXPECT_TRUE(QFileInfo(destination + "/ok/a").isFile()) << c.member;
    }
}

// The archive holds "a", "a/x", then for linkMember a link named "a", and after that "a/y", "a/s"
// and "a/s/z". Those last members are the ones that would land outside if the reader looked up "a"
// again and followed the link.
TEST(StandardOperations, AFolderReplacedByASymbolicLinkIsNeverFollowed)
{
    // After "a/x" the folder "a" becomes a link to a folder outside: by a member of the archive,
    // or by someone else between two members. Nothing may land outside, cached folder or not.
    enum class Replacement { linkMember, renamedAway, removed };
    for (const Replacement replacement : { Replacement::linkMember, Replacement::renamedAway, Replacement::removed }) {
        QTemporaryDir scratch;
        const QString outside = scratch.filePath("outside");
        const QString destination = scratch.filePath("dest");
        ASSERT_TRUE(QDir().mkdir(outside));
        ASSERT_TRUE(QDir().mkdir(destination));
        const QString archive = scratch.filePath("a.tessrazip");
        ASSERT_TRUE(run("python3",
            { "-c",
                "import io,sys,tarfile\n"
                "t=tarfile.open(sys.argv[1],'w',format=tarfile.USTAR_FORMAT)\n"
                "def add(name,kind,data=b'',link=''):\n"
                "  i=tarfile.TarInfo(name); i.type=kind; i.size=len(data); i.linkname=link; i.mtime=1600000000\n"
                "  t.addfile(i,io.BytesIO(data))\n"
                "add('a',tarfile.DIRTYPE); add('a/x',tarfile.REGTYPE,b'x')\n"
                "if sys.argv[3]=='1': add('a',tarfile.SYMTYPE,link=sys.argv[2])\n"
                "add('a/y',tarfile.REGTYPE,b'y'); add('a/s',tarfile.DIRTYPE); add('a/s/z',tarfile.REGTYPE,b'z')\n"
                "t.close()",
                archive, outside, replacement == Replacement::linkMember ? "1" : "0" }));
        const OperationSet ops = standardOperationSet();
        const QByteArray archivePath = QFile::encodeName(archive);
        const QByteArray destinationPath = QFile::encodeName(destination);
        TarExtraction* extraction = tarStartExtraction(archivePath.constData(), destinationPath.constData(), &ops);
        ASSERT_NE(extraction, nullptr);
        // Exactly two steps, so that "a" and "a/x" exist and the folder has been used before it is
        // replaced. One step more would already extract "a/y".
        EXPECT_EQ(tarExtractItem2(extraction, nullptr, nullptr), tarItemExtracted);
        EXPECT_EQ(tarExtractItem2(extraction, nullptr, nullptr), tarItemExtracted);
        if (replacement == Replacement::renamedAway) {
            ASSERT_TRUE(QDir(destination).rename("a", "moved"));
        } else if (replacement == Replacement::removed) {
            ASSERT_TRUE(QDir(destination + "/a").removeRecursively());
        }
        // In the linkMember case the archive brings the link itself, and "a" must still be the
        // real folder when that member comes.
        if (replacement != Replacement::linkMember) {
            ASSERT_TRUE(QFile::link(outside, destination + "/a"));
        }
        int32_t result = 0;
        do {
            result = tarExtractItem2(extraction, nullptr, nullptr);
        } while (result == tarItemExtracted);
        tarEndExtraction(extraction);
        EXPECT_TRUE(QDir(outside).isEmpty()) << "written through the link: "
                                             << QDir(outside).entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                                                    .join(' ')
                                                    .toStdString();
        switch (replacement) {
        case Replacement::linkMember:
            EXPECT_EQ(result, unknownHeaderType);
            EXPECT_TRUE(QFileInfo(destination + "/a").isDir());
            break;
        case Replacement::renamedAway:
            // The folder stays the one first opened, wherever it moved inside the destination.
            EXPECT_TRUE(result == tarEndOfArchive || result == outputFileOpenFailed) << result;
            break;
        case Replacement::removed:
            // The folder that was opened has been deleted and its path now leads through a link,
            // so "a/y" has nowhere to go.
            EXPECT_EQ(result, outputFileOpenFailed);
            break;
        }
    }
}

// Calls the operations directly, without the reader's own path checks, so the refusals seen here
// are those of the operations alone.
TEST(StandardOperations, NeverFollowSymbolicLinks)
{
    const LinkedDestination linked;
    const QString& outside = linked.outside;
    const QString& destination = linked.destination;

    const OperationSet ops = standardOperationSet();
    // The returned array is a temporary that lives to the end of the full expression, long enough
    // for the call that uses its constData().
    const auto path = [&](const char* member) { return QFile::encodeName(destination + "/" + member); };
    EXPECT_EQ(ops.openWritableFile(path("linkedFile").constData()), nullptr);
    EXPECT_EQ(ops.openWritableFile(path("linkedFolder/victim").constData()), nullptr);
    EXPECT_EQ(ops.openWritableFile(path("linkedFolder/new").constData()), nullptr);
    EXPECT_EQ(ops.createFolder(path("linkedFolder/sub").constData()), -1);
    // Setting a time reports 0 even though the path leads through a link. The unchanged 1000 in
    // the snapshot below is what shows that the victim was left alone.
    EXPECT_EQ(ops.setTimestamp(path("linkedFolder/victim").constData(), 5), 0);
    EXPECT_EQ(QDir(outside).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList { "victim" });
    EXPECT_EQ(snapshot(outside).at("victim"), (Entry { false, "keep", 1000 }));

    // Ordinary paths still work, with or without a trailing slash.
    EXPECT_EQ(ops.createFolder(path("sub/").constData()), 0);
    EXPECT_EQ(ops.createFolder(path("sub").constData()), -1) << "an existing folder fails";
    void* file = ops.openWritableFile(path("sub/f").constData());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ops.writeFileData(file, 3, "abc"), 3u);
    ops.closeFile(file);
    // Set after closing, since a write that is still pending would change the time again.
    EXPECT_EQ(ops.setTimestamp(path("sub/f").constData(), 1234), 0);
    EXPECT_EQ(snapshot(destination + "/sub").at("f"), (Entry { false, "abc", 1234 }));
}

TEST(StandardOperations, ShortWritesShowInTheCount)
{
    const OperationSet ops = standardOperationSet();
    // /dev/full can be opened like a file, but writes to it fail with "no space left", so a full
    // disk can be had without filling one.
    void* full = ops.openWritableFile("/dev/full");
    ASSERT_NE(full, nullptr);
    EXPECT_LT(ops.writeFileData(full, 100, QByteArray(100, 'x').constData()), 100u);
    ops.closeFile(full);
    EXPECT_TRUE(QFileInfo::exists("/dev/full")) << "only a regular file that failed is removed";
    // Null handles are accepted: the transfers count 0 bytes, and closing or releasing null
    // returns without effect.
    EXPECT_EQ(ops.readFileData(nullptr, 10, nullptr), 0u);
    EXPECT_EQ(ops.writeFileData(nullptr, 10, nullptr), 0u);
    ops.closeFile(nullptr);
    ops.release(nullptr);
}

TEST(StandardOperations, ReaderEndsWithTheRightCodesOnDisk)
{
    QTemporaryDir scratch;
    const QString source = scratch.filePath("s");
    ASSERT_TRUE(QDir().mkpath(source + "/d"));
    writeFile(source + "/d/f", "1", 1000);
    const QString archive = scratch.filePath("a.tessrazip");
    // Without its folder member the file's parent is made, as GNU tar makes it.
    ASSERT_TRUE(run("tar", { "--format=ustar", "--no-recursion", "-cf", archive, "-C", source, "d/f" }));
    ASSERT_TRUE(QDir().mkdir(scratch.filePath("out")));
    EXPECT_EQ(extractWithReader(archive, scratch.filePath("out")), tarEndOfArchive);
    EXPECT_TRUE(QFileInfo(scratch.filePath("out/d/f")).isFile());
    // A file where the parent should be stays a failure.
    ASSERT_TRUE(QDir().mkdir(scratch.filePath("blocked")));
    // A plain file named "d" stands where the folder "d" is needed, so the parent of "d/f" can be
    // neither made nor opened.
    writeFile(scratch.filePath("blocked/d"), "in the way", 1000);
    EXPECT_EQ(extractWithReader(archive, scratch.filePath("blocked")), outputFileOpenFailed);
    EXPECT_EQ(extractWithReader(scratch.filePath("missing.tessrazip"), scratch.filePath("out")), 16);
}

} // namespace
