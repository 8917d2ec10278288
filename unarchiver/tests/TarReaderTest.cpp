/*
 * Runs the reader on archives built byte by byte and on a file system kept in memory, so result
 * codes, contents, times and byte counts can be stated exactly. A test builds the bytes with
 * TarBuilder, hands them to a MemoryOperations object, sets its limits or faults if it needs them,
 * and passes it to extract(). That helper drives the extraction to its first non-zero result and
 * then checks that memory, outputs and the archive were given back, so failing archives are
 * checked for leaks as well. Afterwards the test looks at the files, folders and times left in the
 * object. StartFailsCleanly calls the start function itself, because there is no extraction to
 * drive.
 */
#include "MemoryOperations.h"
#include "TarBuilder.h"

#include <gtest/gtest.h>

#include <vector>

using tessra::unarchiver::testing::MemoryOperations;
using tessra::unarchiver::testing::TarBuilder;

namespace {

struct Outcome {
    std::vector<int32_t> results; // every result up to and including the first non-zero one
    // Archive bytes the reader has counted when it stops, headers and padding included, so it can
    // show that something was refused before it was read.
    uint64_t bytesRead = 0;
    // -1 stands for an extraction that could not start and so has no results.
    int32_t last() const { return results.empty() ? -1 : results.back(); }
};

// Progress recorder: counts calls and asks to stop once `stopAfter` calls happened.
struct Progress {
    int calls = 0;
    // A negative value means never stop. The call is counted before the comparison, so 1 stops at
    // the first call and 2 at the second.
    int stopAfter = -1;
    std::vector<uint64_t> bytesRead;
};

// The reader passes the context through untouched, so it must point to a Progress. Returning 1
// asks the reader to stop, which ends the extraction with tarCancelled; 0 lets it go on.
int32_t recordProgress(TarExtraction* extraction, void* context)
{
    auto* progress = static_cast<Progress*>(context);
    ++progress->calls;
    // Running totals over the archive, not sizes of single chunks.
    progress->bytesRead.push_back(extraction->bytesRead);
    return progress->stopAfter >= 0 && progress->calls >= progress->stopAfter ? 1 : 0;
}

// Each call uses up a fresh extraction, but what it writes stays in the memory object for the test
// to inspect. A null progress is allowed.
Outcome extract(MemoryOperations& memory, const char* destination = "/out", Progress* progress = nullptr)
{
    // Gives the callback a valid object to write to when the test passes none.
    Progress ignored;
    const OperationSet ops = memory.operations();
    TarExtraction* extraction = tarStartExtraction("archive.tessrazip", destination, &ops);
    // The null check is repeated as an if because ASSERT cannot be used in a function that returns
    // a value.
    EXPECT_NE(extraction, nullptr);
    Outcome outcome;
    if (!extraction) {
        return outcome;
    }
    int32_t result = 0;
    do {
        result = tarExtractItem2(extraction, recordProgress, progress ? progress : &ignored);
        outcome.results.push_back(result);
    } while (result == 0 && outcome.results.size() < 10000);
    // Copied before the extraction is ended, as the object is not to be used after that.
    outcome.bytesRead = extraction->bytesRead;
    EXPECT_EQ(tarEndExtraction(extraction), 0);
    // The reader must hand back what it took through the operations, whichever result ended the
    // loop.
    EXPECT_EQ(memory.liveAllocations, 0);
    EXPECT_EQ(memory.openOutputs, 0) << "an output file was left open";
    EXPECT_EQ(memory.archiveOpen, 0);
    return outcome;
}

TEST(TarReader, OnlyAnEndBlockEndsAtOnceCountingBothBlocks)
{
    MemoryOperations memory(TarBuilder().end().bytes());
    const Outcome outcome = extract(memory);
    EXPECT_EQ(outcome.results, std::vector<int32_t>({ tarEndOfArchive }));
    // end() writes two zero blocks. The first one decides the result, but the count covers both, 2
    // x 512.
    EXPECT_EQ(outcome.bytesRead, 1024u);
}

TEST(TarReader, OnlyAZeroBlockEndsTheArchive)
{
    // Whatever follows the first zero block is not read.
    MemoryOperations memory(TarBuilder().end().file("after", "x").bytes());
    const Outcome outcome = extract(memory);
    EXPECT_EQ(outcome.results, std::vector<int32_t>({ tarEndOfArchive }));
    EXPECT_TRUE(memory.files.empty());
}

// Each type is tried plainly and behind a pax header that supplies the path; both ways lead to
// "/out/long/name". A type that was skipped instead of refused would let the reader go on and
// write "next", and both the results and the empty file list would show it.
TEST(TarReader, MemberTypesAreExtractedOrRefusedNeverSkipped)
{
    struct Case {
        char type;
        int32_t expected; // the result for the member
    };
    // NUL is the old-style regular file; every type the reader does not extract ends it with an error.
    const Case cases[] = {
        { '0', tarItemExtracted },
        { '\0', tarItemExtracted },
        { '1', unknownHeaderType },
        { '2', unknownHeaderType },
        { '3', unknownHeaderType },
        { '4', unknownHeaderType },
        { '6', unknownHeaderType },
        { '7', unknownHeaderType },
        { 'L', unknownHeaderType },
        { 'K', unknownHeaderType },
        { 'g', unknownHeaderType },
        { 'S', unknownHeaderType },
        { 'M', unknownHeaderType },
        { 'V', unknownHeaderType },
    };
    for (const Case& c : cases) {
        for (const bool afterPax : { false, true }) {
            TarBuilder archive;
            if (afterPax) {
                archive.pax(TarBuilder::record("path", "long/name"));
            }
            archive.header({ afterPax ? "ignored" : "long/name", {}, c.type, {}, 7 }, 5).data("hello");
            MemoryOperations memory(archive.file("next", "x").end().bytes());
            memory.folders.insert("/out/long");
            const Outcome outcome = extract(memory);
            const std::string what = std::string("type ") + (c.type ? c.type : '0') + (c.type ? "" : " (NUL)")
                + (afterPax ? " after a pax header" : "");
            if (c.expected == tarItemExtracted) {
                // Two members and the end. Finding "next" intact also proves that the five data
                // bytes and their padding were passed over correctly.
                EXPECT_EQ(outcome.results, std::vector<int32_t>({ 0, 0, tarEndOfArchive })) << what;
                EXPECT_EQ(memory.files, (std::map<std::string, std::string> { { "/out/long/name", "hello" },
                                            { "/out/next", "x" } }))
                    << what;
                // The pax header replaces the path but not the time, which still comes from the
                // member's own header.
                EXPECT_EQ(memory.times.at("/out/long/name"), 7u) << what;
            } else {
                EXPECT_EQ(outcome.results, std::vector<int32_t>({ c.expected })) << what;
                EXPECT_TRUE(memory.files.empty()) << what;
            }
        }
    }
}

TEST(TarReader, ExtractsFilesAndFoldersWithTimes)
{
    MemoryOperations memory(
        TarBuilder().folder("dir/", 100).file("dir/a.txt", "hello", 200).file("empty", "", 300).end().bytes());
    Progress progress;
    const Outcome outcome = extract(memory, "/out", &progress);
    EXPECT_EQ(outcome.results, std::vector<int32_t>({ 0, 0, 0, tarEndOfArchive }));
    // The member is called "dir/"; the trailing slash is gone from the path that reaches the
    // operations.
    EXPECT_EQ(memory.folders, std::set<std::string>({ "/out/dir" }));
    EXPECT_EQ(memory.files.at("/out/dir/a.txt"), "hello");
    EXPECT_EQ(memory.files.at("/out/empty"), "");
    EXPECT_EQ(memory.times.at("/out/dir"), 100u);
    EXPECT_EQ(memory.times.at("/out/dir/a.txt"), 200u);
    EXPECT_EQ(memory.times.at("/out/empty"), 300u);
    EXPECT_EQ(progress.calls, 1) << "only file data reports progress; empty files and folders do not";
    // Three headers, one data block for "hello" and two end blocks: six blocks, 3072 bytes. The
    // empty file and the folder have no data blocks.
    EXPECT_EQ(outcome.bytesRead, uint64_t(512 * 5 + 512));
}

TEST(TarReader, OctalFieldsAreReadOnlyWithinTheirWidth)
{
    {
        // Octal 1750 is 512 + 448 + 40 = 1000. Eleven digits and a closing NUL fill the 12-byte
        // field.
        MemoryOperations memory(TarBuilder()
                                    .header({ "f", {}, '0', std::string("00000001750\0", 12), 0 }, 0)
                                    .data(std::string(1000, 'z'))
                                    .end()
                                    .bytes());
        EXPECT_EQ(extract(memory).last(), tarEndOfArchive);
        EXPECT_EQ(memory.files.at("/out/f").size(), 1000u);
    }
    {
        // A size starting with a blank reads as 0: the data block is then read as the next header.
        MemoryOperations memory(
            TarBuilder().header({ "f", {}, '0', " 0000001750", 0 }, 0).data(std::string(512, '\0')).bytes());
        EXPECT_EQ(extract(memory).results, std::vector<int32_t>({ 0, tarEndOfArchive }));
        EXPECT_EQ(memory.files.at("/out/f"), "");
    }
    {
        // Twelve digits and the mtime's digits right after them: the size stops at the field's end.
        MemoryOperations memory(
            TarBuilder().header({ "f", {}, '0', "000000000010", 0777 }, 0).data("12345678").end().bytes());
        EXPECT_EQ(extract(memory).last(), tarEndOfArchive);
        EXPECT_EQ(memory.files.at("/out/f"), "12345678");
        EXPECT_EQ(memory.times.at("/out/f"), 0777u);
    }
}

TEST(TarReader, PathComesFromPrefixAndName)
{
    const std::string prefix(155, 'p');
    const std::string name(100, 'n');
    // Covers a short prefix joined to a name, a prefix with an empty name, which names the folder
    // itself, and both fields full to the last byte. Full fields have no closing NUL, so their
    // width has to end them.
    MemoryOperations memory(TarBuilder()
                                .folder("a/")
                                .folder("a/b/")
                                .header({ "c.txt", "a/b", '0', {}, 0 }, 0)
                                .header({ "", prefix, '5', {}, 0 }, 0)
                                .header({ name, prefix, '0', {}, 0 }, 0)
                                .end()
                                .bytes());
    EXPECT_EQ(extract(memory).last(), tarEndOfArchive);
    EXPECT_TRUE(memory.files.count("/out/a/b/c.txt"));
    const std::string longPath = "/out/" + prefix + "/" + name;
    ASSERT_TRUE(memory.files.count(longPath));
    // 155 + 1 + 100 bytes, without the 5 bytes of "/out/".
    EXPECT_EQ(longPath.size() - 5, 256u);
}

TEST(TarReader, PaxRecordsSetPathAndSizeOfTheNextMember)
{
    const std::string records = TarBuilder::record("path", "x/long/name") + TarBuilder::record("size", "42");
    // A record's length counts itself: two digits, a blank, "path=", eleven bytes of value and a
    // line feed make 20. The check pins the builder, so a fault there isn't mistaken for one in
    // the reader.
    ASSERT_EQ(records, "20 path=x/long/name\n11 size=42\n");
    MemoryOperations memory(TarBuilder()
                                .folder("x")
                                .folder("x/long")
                                .pax(records)
                                .header({ "ignored", {}, '0', {}, 9 }, 3)
                                .data(std::string(42, 'd'))
                                .end()
                                .bytes());
    EXPECT_EQ(extract(memory).last(), tarEndOfArchive);
    // The header claims 3 bytes and the record 42, and the record wins. Both sizes fit one block,
    // so the next header would be found either way and the content is what tells them apart.
    EXPECT_EQ(memory.files.at("/out/x/long/name"), std::string(42, 'd'));
    EXPECT_FALSE(memory.files.count("/out/ignored"));
}

TEST(TarReader, PaxSizeZeroKeepsTheHeaderSizeAndPaxPathNamesFolders)
{
    MemoryOperations memory(TarBuilder()
                                .pax(TarBuilder::record("path", "folder"))
                                .folder("other")
                                .pax(TarBuilder::record("size", "0"))
                                .file("f", "abc")
                                .end()
                                .bytes());
    EXPECT_EQ(extract(memory).last(), tarEndOfArchive);
    EXPECT_EQ(memory.folders, std::set<std::string>({ "/out/folder" }));
    // A size of 0 in a record counts as no size at all, so the header's 3 applies. The name also
    // shows that the path of the first pax header did not carry over to this later member.
    EXPECT_EQ(memory.files.at("/out/f"), "abc");
}

TEST(TarReader, MalformedPaxHeadersAreRefused)
{
    struct Case {
        const char* what;
        std::string records;
        int32_t expected;
    };
    // The stated lengths are right where another part is at fault: "11 size=4x\n" really has 11
    // bytes, so the refusal is due to the value. In the 12-byte case the line feed comes two bytes
    // too early. "4 s\n" ends before a key could be complete. A path that is merely too long gets
    // its own code, since the record itself is well formed.
    const std::vector<Case> cases = {
        { "unknown key", TarBuilder::record("mtime", "1700000000"), paxHeaderMalformed },
        { "no blank after the length", "11size=42\n", paxHeaderMalformed },
        { "no length", " size=42\n", paxHeaderMalformed },
        { "length 0", "0 size=4\n", paxHeaderMalformed },
        { "length past the data", "99 size=4\n", paxHeaderMalformed },
        { "length overflowing", "99999999999999999999999999 size=4\n", paxHeaderMalformed },
        { "length too short for the key", "4 s\n", paxHeaderMalformed },
        { "size not ending in a line feed", "11 size=4x\n", paxHeaderMalformed },
        { "size with the line feed before the record's end", "12 size=4\nxx", paxHeaderMalformed },
        { "size overflowing", TarBuilder::record("size", "999999999999999999999999"), paxHeaderMalformed },
        { "path without a line feed", "10 path=ab", paxHeaderMalformed },
        { "path with a NUL", TarBuilder::record("path", std::string("a\0b", 3)), paxHeaderMalformed },
        { "path of 4096 bytes", TarBuilder::record("path", std::string(4096, 'a')), pathTooLong },
    };
    for (const Case& c : cases) {
        MemoryOperations memory(TarBuilder().pax(c.records).file("f", "abc").end().bytes());
        EXPECT_EQ(extract(memory).last(), c.expected) << c.what;
        // The pax header comes first, so its refusal must also keep the good file behind it from
        // being written.
        EXPECT_TRUE(memory.files.empty()) << c.what;
    }
}

TEST(TarReader, PaxDataLargerThanTheBufferIsRefusedUnread)
{
    MemoryOperations memory(TarBuilder()
                                .header({ "PaxHeader", {}, 'x', {}, 0 }, uint64_t(tarBufferSize) + 1)
                                .data(std::string(tarBufferSize + 1, '\n'))
                                .end()
                                .bytes());
    const Outcome outcome = extract(memory);
    EXPECT_EQ(outcome.last(), paxHeaderMalformed);
    // Just the header block was counted: the size field alone is enough to refuse, before the data
    // is taken in.
    EXPECT_EQ(outcome.bytesRead, 512u);
}

// A second pax header and the end of the archive are structure errors, because the records have no
// member to apply to. A link does follow as a member, so there its type decides the code.
TEST(TarReader, PaxHeaderMustBeFollowedByAFileOrFolder)
{
    const std::string records = TarBuilder::record("path", "p");
    MemoryOperations afterPax(TarBuilder().pax(records).pax(records).file("f", "x").end().bytes());
    EXPECT_EQ(extract(afterPax).last(), badTarStructure);
    MemoryOperations atEnd(TarBuilder().pax(records).end().bytes());
    EXPECT_EQ(extract(atEnd).last(), badTarStructure);
    MemoryOperations beforeLink(TarBuilder().pax(records).header({ "l", {}, '2', {}, 0 }, 0).end().bytes());
    EXPECT_EQ(extract(beforeLink).last(), unknownHeaderType);
}

TEST(TarReader, OutputPathJoinsDestinationAndMember)
{
    for (const char* destination : { "/out", "/out/" }) {
        MemoryOperations memory(TarBuilder().file("a.txt", "1").end().bytes());
        EXPECT_EQ(extract(memory, destination).last(), tarEndOfArchive);
        EXPECT_TRUE(memory.files.count("/out/a.txt")) << destination;
    }
    // An absolute member path stays under the destination.
    MemoryOperations memory(TarBuilder().file("/etc/x", "1").end().bytes());
    // The member's leading slash is kept after the joining one, which gives "/out//etc/x". The
    // in-memory files are found by exact spelling, so the doubled slash has to appear here too; a
    // real file system treats it as one.
    memory.folders.insert("/out//etc");
    EXPECT_EQ(extract(memory).last(), tarEndOfArchive);
    EXPECT_TRUE(memory.files.count("/out//etc/x"));
}

TEST(TarReader, OutputPathLimitIs4095Bytes)
{
    const std::string destination = "/out";
    // 4095 - 4 - 1 = 4090: with "/out/" in front the full path has exactly 4095 bytes and is
    // accepted. One byte more gives 4096 and is refused before a file is opened.
    const size_t memberFor4095 = 4095 - destination.size() - 1;
    for (const auto& [memberLength, expected] : std::vector<std::pair<size_t, int32_t>> {
             { memberFor4095, tarEndOfArchive }, { memberFor4095 + 1, pathTooLong } }) {
        const std::string member(memberLength, 'm');
        MemoryOperations memory(TarBuilder().pax(TarBuilder::record("path", member)).file("f", "1").end().bytes());
        EXPECT_EQ(extract(memory, destination.c_str()).last(), expected) << memberLength;
        EXPECT_EQ(memory.files.size(), expected == tarEndOfArchive ? 1u : 0u);
    }
}

TEST(TarReader, ParentComponentsAreRefused)
{
    // Refusal goes by the component, not by where the path would lead: "a/.." stays inside the
    // destination and is refused all the same.
    for (const char* member : { "..", "../x", "a/../../x", "a/..", "./../x" }) {
        MemoryOperations file(TarBuilder().folder("a").file(member, "1").end().bytes());
        EXPECT_EQ(extract(file).last(), badTarStructure) << member;
        EXPECT_EQ(file.files.size(), 0u) << member;
        MemoryOperations folder(TarBuilder().folder("a").folder(member).end().bytes());
        EXPECT_EQ(extract(folder).last(), badTarStructure) << member;
        // The folder "a" from the good first member.
        EXPECT_EQ(folder.folders.size(), 1u) << member;
    }
    // Names that only contain dots are ordinary.
    MemoryOperations dots(TarBuilder().file("..a", "1").file("a..", "2").file("...", "3").end().bytes());
    EXPECT_EQ(extract(dots).last(), tarEndOfArchive);
    EXPECT_EQ(dots.files.size(), 3u);
}

TEST(TarReader, LargeFilesMoveInFourMebibyteChunks)
{
    // 9 MiB move as 4 + 4 + 1 MiB, hence three calls. The totals are 4194816, 8389120 and 9437696,
    // each including the 512-byte header. The size is a multiple of 512, so no padding blurs the
    // numbers.
    const std::string content(9 * 1024 * 1024, 'q');
    const std::string archive = TarBuilder().file("big", content).end().bytes();
    {
        MemoryOperations memory(archive);
        Progress progress;
        EXPECT_EQ(extract(memory, "/out", &progress).last(), tarEndOfArchive);
        EXPECT_EQ(progress.calls, 3);
        EXPECT_EQ(
            progress.bytesRead, std::vector<uint64_t>({ 512 + 4194304, 512 + 2 * 4194304, 512 + content.size() }));
        EXPECT_EQ(memory.files.at("/out/big"), content);
    }
    {
        MemoryOperations memory(archive);
        Progress progress;
        progress.stopAfter = 1;
        EXPECT_EQ(extract(memory, "/out", &progress).last(), tarCancelled);
        // The stop is asked for after the first chunk has been written, so that chunk is in the
        // file and nothing more.
        EXPECT_EQ(memory.files.at("/out/big").size(), 4194304u);
        EXPECT_FALSE(memory.times.count("/out/big")) << "a stopped file keeps no time";
    }
}

TEST(TarReader, ReadsFillTheWholeBufferWhateverTheReadsReturn)
{
    TarBuilder builder;
    builder.folder("d");
    for (int i = 0; i < 1000; ++i) {
        // Sizes run from 0 to 699 bytes, so the padding takes every possible length and some files
        // need two blocks. The letter changes from file to file, which makes mixed-up contents
        // visible.
        builder.file("d/f" + std::to_string(i), std::string(static_cast<size_t>(i % 700), char('a' + i % 26)));
    }
    builder.pax(TarBuilder::record("path", "d/long")).file("x", std::string(5 * 1024 * 1024 + 3, 'L'));
    const std::string archive = builder.end().bytes();
    ASSERT_LT(archive.size(), size_t(2 * tarBufferSize));
    // Whole buffers when the reads give them; pieces of any length work all the same.
    for (const size_t readLimit : { size_t(SIZE_MAX), size_t(700), size_t(4097) }) {
        MemoryOperations memory(archive);
        memory.readLimit = readLimit;
        Progress progress;
        const Outcome outcome = extract(memory, "/out", &progress);
        EXPECT_EQ(outcome.last(), tarEndOfArchive) << readLimit;
        // The count must not depend on how the bytes arrived; it is the whole archive, both end
        // blocks included.
        EXPECT_EQ(outcome.bytesRead, archive.size()) << readLimit;
        // Checked before the lookups below, because operator[] would add a missing file as an
        // empty one and change the count.
        EXPECT_EQ(memory.files.size(), 1001u) << readLimit;
        EXPECT_EQ(memory.files["/out/d/f699"], std::string(699, char('a' + 699 % 26))) << readLimit;
        EXPECT_EQ(memory.files["/out/d/long"], std::string(5 * 1024 * 1024 + 3, 'L')) << readLimit;
        EXPECT_EQ(progress.calls, 998 + 2) << "one per file with data (f0 and f700 are empty), two for the long one";
    }
    // Small members come many to a read.
    TarBuilder small;
    for (int i = 0; i < 2000; ++i) {
        small.file("s" + std::to_string(i), std::string(static_cast<size_t>(i % 1500), 's'));
    }
    // 2000 headers, 3460 data blocks and two end blocks come to 2796544 bytes, which one buffer
    // takes in. A single read also means that the reader does not go back for more once it has
    // seen the end.
    MemoryOperations memory(small.end().bytes());
    EXPECT_EQ(extract(memory).last(), tarEndOfArchive);
    EXPECT_EQ(memory.files.size(), 2000u);
    EXPECT_EQ(memory.archiveReads, 1) << "one read per buffer, not per member";
}

TEST(TarReader, FailuresOfOutputsAndTruncation)
{
    // Folders the archive does not list are made, as GNU tar makes them; a file in the way stays a failure.
    MemoryOperations missingParent(TarBuilder().file("nowhere/f", "1").folder("a/b/c/").end().bytes());
    EXPECT_EQ(extract(missingParent).last(), tarEndOfArchive);
    EXPECT_EQ(missingParent.files.at("/out/nowhere/f"), "1");
    // Missing parents are made for a file and for a folder alike, one level at a time from the
    // top.
    EXPECT_EQ(missingParent.folders, std::set<std::string>({ "/out/nowhere", "/out/a", "/out/a/b", "/out/a/b/c" }));
    MemoryOperations fileInTheWay(TarBuilder().file("f", "1").file("f/g", "2").end().bytes());
    EXPECT_EQ(extract(fileInTheWay).last(), outputFileOpenFailed);

    MemoryOperations folderTwice(TarBuilder().folder("d").folder("d").end().bytes());
    // Making parents on demand doesn't soften this: a folder member whose folder exists already is
    // an error, and the first one stays.
    EXPECT_EQ(extract(folderTwice).results, std::vector<int32_t>({ 0, createFolderFailed }));

    MemoryOperations shortWrite(TarBuilder().file("f", "abcdef").end().bytes());
    // Three of six bytes are taken, and the short count alone must end the extraction.
    shortWrite.writeLimit = 3;
    EXPECT_EQ(extract(shortWrite).last(), outputFileOpenFailed);

    std::string truncated = TarBuilder().file("a", "1").file("b", "2").file("c", std::string(2000, 'c')).bytes();
    // The last file's 2000 bytes fill four blocks, 2048 bytes, and the cut leaves 1348 of them, so
    // the archive ends inside the data. The two files before it are complete and still succeed.
    truncated.resize(truncated.size() - 700);
    MemoryOperations cut(truncated);
    EXPECT_EQ(extract(cut).results, std::vector<int32_t>({ 0, 0, tarUnexpectedEOF }));
    // The file that was cut short has been opened by then, so it counts too.
    EXPECT_EQ(cut.files.size(), 3u);

    // 300 bytes are less than one header block. A partial header is an unexpected end, not the end
    // of the archive.
    MemoryOperations cutHeader(TarBuilder().file("a", "1").bytes().substr(0, 300));
    EXPECT_EQ(extract(cutHeader).last(), tarUnexpectedEOF);
}

TEST(TarReader, StartFailsCleanly)
{
    const std::string archive = TarBuilder().end().bytes();
    // Lets the first or the second allocation fail. In the second case something has been acquired
    // already and must be given back before null is returned, as the caller then has no extraction
    // to end.
    for (size_t allocations : { size_t(0), size_t(1) }) {
        MemoryOperations memory(archive);
        memory.failAllocationAfter = allocations;
        const OperationSet ops = memory.operations();
        EXPECT_EQ(tarStartExtraction("a", "/out", &ops), nullptr);
        EXPECT_EQ(memory.liveAllocations, 0);
        EXPECT_EQ(memory.archiveOpen, 0);
    }
    MemoryOperations missing(archive);
    // Here the allocations work and opening the archive fails, so it is the memory that has to be
    // given back.
    missing.archiveMissing = true;
    const OperationSet ops = missing.operations();
    EXPECT_EQ(tarStartExtraction("a", "/out", &ops), nullptr);
    EXPECT_EQ(missing.liveAllocations, 0);
    EXPECT_EQ(tarStartExtraction("a", "", &ops), nullptr) << "an empty destination would mean the root";
}

} // namespace
