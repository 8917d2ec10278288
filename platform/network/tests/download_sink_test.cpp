// The rule of resuming: which answer continues a file and which starts it over.
#include "DownloadSink.h"

#include "TransferFixture.h"

#include "tessra/network/URLError.h"

#include <QTemporaryDir>

namespace tessra::network::testing {
namespace {

// Plants a partial file, prepares a sink from the resume data and hands `begin` one answer per
// case. `begin` either fails, succeeds with true (the body goes to the file) or succeeds with
// false (the answer is no part of the file). What is left on disk is then read back through the
// path.
TEST(DownloadSinkTest, OnlyAPartialAnswerAtTheOffsetAppends)
{
    QTemporaryDir cache;
    const QByteArray first = "0123456789";
    // When `code` is set, `begin` must fail and `writes` and `fileAfterWrite` are not looked at.
    struct Case {
        const char* name;
        int status;
        HttpHeaders headers;
        bool writes;
        std::optional<qint64> code; // the refusal
        QByteArray fileAfterWrite; // "abc" is written when the answer is taken
    };
    // The offset is 10, so only a range that starts at 10 fits: "bytes 10-19/20" plus the write
    // leaves 10 + 3 = 13 bytes. "bytes 0-19/20" would put the start of the body behind byte 10.
    // The 200 drops the ten old bytes and leaves 3.
    const std::vector<Case> cases {
        { "206 at the offset", 206, { { "Content-Range", "bytes 10-19/20" }, { "ETag", "\"v\"" } }, true, {},
            first + "abc" },
        { "206 elsewhere", 206, { { "Content-Range", "bytes 0-19/20" } }, false, URLErrorBadServerResponse, {} },
        { "206 without a range", 206, {}, false, URLErrorBadServerResponse, {} },
        { "200 starts over", 200, { { "ETag", "\"w\"" } }, true, {}, "abc" },
        { "an error answer leaves the file", 503, {}, false, {}, first },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const QString path = cache.filePath(s("Downloads/partial"));
        QDir().mkpath(cache.filePath(s("Downloads")));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // 24 bytes on disk against an offset of 10: `prepare` has to cut the 14 extra ones, or an
        // appended body would land behind them.
        file.write(first + "tail that goes");
        file.close();
        DownloadRequest request;
        request.cacheFolder = cache.path();
        request.resumeData = ResumeData { QUrl(s("http://127.0.0.1/x")), "\"v\"", first.size(), path };
        auto prepared = DownloadSink::prepare(request);
        ASSERT_TRUE(prepared.ok()) << prepared.error().description().toStdString();
        auto sink = std::move(prepared).value();
        EXPECT_EQ(sink->resumeOffset(), first.size());
        EXPECT_EQ(QFileInfo(path).size(), first.size()) << "bytes past the offset go";

        const auto begun = sink->begin(test.status, test.headers);
        if (test.code) {
            ASSERT_FALSE(begun.ok());
            EXPECT_EQ(begun.error().code(), *test.code);
            EXPECT_FALSE(sink->resumeData(request.resumeData->url).has_value()) << "a refused answer cannot resume";
            continue;
        }
        ASSERT_TRUE(begun.ok());
        EXPECT_EQ(*begun, test.writes);
        if (test.writes) {
            ASSERT_TRUE(sink->write("abc", 3));
        }
        // The 503 gets here too: its ten old bytes must still be on offer for a later attempt.
        const auto resume = sink->resumeData(request.resumeData->url);
        ASSERT_TRUE(resume.has_value());
        EXPECT_EQ(resume->offset, test.fileAfterWrite.size());
        sink->keep();
        QFile result(path);
        ASSERT_TRUE(result.open(QIODevice::ReadOnly));
        EXPECT_EQ(result.readAll(), test.fileAfterWrite);
    }
}

TEST(DownloadSinkTest, ResumeDataThatNoLongerFitsStartsAFreshFile)
{
    QTemporaryDir cache;
    DownloadRequest request;
    request.cacheFolder = cache.path();
    // The offset claims 100 bytes but the file gets 16, and it lies outside the Downloads folder
    // that the first test uses. `prepare` must still succeed, with offset 0 and another path.
    request.resumeData = ResumeData { QUrl(s("http://127.0.0.1/x")), "\"v\"", 100, cache.filePath(s("short")) };
    QFile shortFile(request.resumeData->file);
    ASSERT_TRUE(shortFile.open(QIODevice::WriteOnly));
    shortFile.write("only a few bytes");
    shortFile.close();
    auto sink = DownloadSink::prepare(request);
    ASSERT_TRUE(sink.ok());
    EXPECT_EQ(sink.value()->resumeOffset(), 0) << "no Range for a file shorter than the offset";
    EXPECT_NE(sink.value()->path(), request.resumeData->file);
    EXPECT_TRUE(QFile::exists(request.resumeData->file)) << "a file outside the cache's folder is the caller's";
}

} // namespace
} // namespace tessra::network::testing
