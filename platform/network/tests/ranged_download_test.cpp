// Long bodies brought by several connections: the parts are ranges of the
// version the first answer gave, the file holds the body exactly, followers
// are told the bytes in order, and a part that fails or misbehaves ends the
// download with what is in without a gap kept for a resumption.
#include "RangeServer.h"
#include "TransferFixture.h"

#include "tessra/network/URLError.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>
#include <mutex>

namespace tessra::network::testing {
namespace {

constexpr qint64 kRange = 256 * 1024;

// What `written` told: whether every call continued the last, and where they got.
struct Followed {
    std::mutex lock;
    bool inOrder = true;
    qint64 end = 0;
};

class RangedDownloadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(cache.isValid()); }

    DownloadRequest requestFor(const RangeServer& server, std::shared_ptr<Followed> followed = nullptr)
    {
        DownloadRequest request;
        request.url = server.url();
        request.cacheFolder = cache.filePath(s("cache"));
        request.parallelRanges = 4;
        request.rangeSize = kRange;
        request.options.idleTimeout = 20s;
        if (followed) {
            request.written = [followed](const QString&, qint64 from, qint64 to) {
                const std::lock_guard guard(followed->lock);
                followed->inOrder = followed->inOrder && from == followed->end && to > from;
                followed->end = to;
            };
        }
        return request;
    }

    Recorder run(DownloadRequest request)
    {
        Recorder recorder;
        session.download(std::move(request), recorder.handlers());
        EXPECT_TRUE(recorder.wait());
        return recorder;
    }

    QTemporaryDir cache;
    TransferSession session;
};

TEST_F(RangedDownloadTest, LongBodyComesInRangesOfOneVersionBesideTheFirstAnswer)
{
    const QByteArray body = patternBytes(16 * kRange + 123);
    RangeServer server(body);
    ASSERT_TRUE(server.listen());
    auto followed = std::make_shared<Followed>();
    DownloadRequest request = requestFor(server, followed);
    request.options.progressInterval = 0ms;

    const Recorder done = run(request);
    ASSERT_EQ(done.error(), nullptr) << done.errorText();
    EXPECT_EQ(done.completions, 1);
    EXPECT_EQ(done.result->statusCode, 200);
    EXPECT_EQ(QFileInfo(done.result->file).size(), body.size());
    EXPECT_EQ(sha1OfFile(done.result->file), QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex());
    {
        const std::lock_guard guard(followed->lock);
        EXPECT_TRUE(followed->inOrder) << "followers are told the bytes in order, without a gap";
        EXPECT_EQ(followed->end, body.size());
    }
    ASSERT_FALSE(done.progress.empty());
    EXPECT_EQ(done.progress.back().bytesReceived, body.size());
    EXPECT_EQ(done.progress.back().totalBytesToReceive, body.size());

    // The first answer as asked, then each later range once, tied to its version.
    const QList<RangeServer::Asked>& asked = server.asked();
    ASSERT_EQ(asked.size(), 17);
    EXPECT_TRUE(asked[0].range.isEmpty());
    QList<QByteArray> ranges;
    for (qsizetype index = 1; index < asked.size(); ++index) {
        ranges.append(asked[index].range);
        EXPECT_EQ(asked[index].ifRange, "\"v1\"");
    }
    for (qint64 part = 1; part <= 16; ++part) {
        const qint64 first = part * kRange;
        const qint64 last = std::min(first + kRange, qint64(body.size())) - 1;
        EXPECT_EQ(ranges.count("bytes=" + QByteArray::number(first) + '-' + QByteArray::number(last)), 1)
            << "part from " << first;
    }
}

// Without byte ranges, a strong ETag or a body longer than one range, the
// first answer brings everything alone.
TEST_F(RangedDownloadTest, FirstAnswerAloneWhenRangesCannotBeTiedToOneVersion)
{
    struct Case {
        const char* name;
        qint64 size;
        bool acceptRanges;
        QByteArray etag;
    };
    const Case cases[] = {
        { "no byte ranges", 8 * kRange, false, "\"v1\"" },
        { "a weak ETag", 8 * kRange, true, "W/\"v1\"" },
        { "no ETag", 8 * kRange, true, {} },
        { "one range long", kRange, true, "\"v1\"" },
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.name);
        const QByteArray body = patternBytes(one.size, 3);
        RangeServer server(body);
        server.acceptRanges = one.acceptRanges;
        server.etag = one.etag;
        ASSERT_TRUE(server.listen());
        auto followed = std::make_shared<Followed>();
        const Recorder done = run(requestFor(server, followed));
        ASSERT_EQ(done.error(), nullptr) << done.errorText();
        EXPECT_EQ(sha1OfFile(done.result->file), QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex());
        EXPECT_EQ(server.asked().size(), 1);
        const std::lock_guard guard(followed->lock);
        EXPECT_TRUE(followed->inOrder);
        EXPECT_EQ(followed->end, body.size());
    }
}

// A part that is not the range asked of the version asked, or that breaks
// off, ends the download: nothing is taken as the file, the bytes in from the
// start without a gap are kept, and a resumption brings the rest.
TEST_F(RangedDownloadTest, MisbehavingPartEndsTheDownloadWithTheBytesBeforeItKeptForAResumption)
{
    using M = RangeServer::Misbehaviour;
    struct Case {
        const char* name;
        M misbehaviour;
        qint64 bytes;
        qint64 code;
    };
    const Case cases[] = {
        { "the whole body: the contents changed", M::WholeBody, 0, URLErrorBadServerResponse },
        { "another range", M::OtherRange, 0, URLErrorBadServerResponse },
        { "a cut connection", M::Cut, 1000, URLErrorNetworkConnectionLost },
    };
    const QByteArray body = patternBytes(12 * kRange + 7, 5);
    const qint64 faultyPart = 3 * kRange;
    for (const Case& one : cases) {
        SCOPED_TRACE(one.name);
        RangeServer server(body);
        server.fault = { one.misbehaviour, faultyPart, one.bytes };
        ASSERT_TRUE(server.listen());
        auto followed = std::make_shared<Followed>();
        const Recorder failed = run(requestFor(server, followed));
        EXPECT_EQ(failed.completions, 1);
        EXPECT_EQ(failed.errorCode(), one.code) << failed.errorText();
        EXPECT_TRUE(failed.result->file.isEmpty());
        ASSERT_TRUE(failed.result->resumeData.has_value());
        const ResumeData resume = *failed.result->resumeData;
        EXPECT_GE(resume.offset, kRange);
        EXPECT_LE(resume.offset, faultyPart + one.bytes);
        EXPECT_EQ(readAt(resume.file, 0, resume.offset), body.left(resume.offset));
        {
            const std::lock_guard guard(followed->lock);
            EXPECT_TRUE(followed->inOrder);
            EXPECT_EQ(followed->end, resume.offset) << "followers saw exactly the bytes kept";
        }

        server.fault = {};
        DownloadRequest again = requestFor(server);
        again.resumeData = resume;
        const Recorder resumed = run(again);
        ASSERT_EQ(resumed.error(), nullptr) << resumed.errorText();
        EXPECT_EQ(resumed.result->file, resume.file);
        EXPECT_EQ(sha1OfFile(resumed.result->file), QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex());
    }
}

// A part that goes silent holds the others back: no more than a few parts
// are asked past the bytes in, and a cancellation then ends everything once,
// keeping the bytes before the silent part.
TEST_F(RangedDownloadTest, SilentPartBoundsWhatIsAskedAndACancellationEndsItAll)
{
    const QByteArray body = patternBytes(64 * kRange, 9);
    RangeServer server(body);
    const qint64 silentPart = kRange; // the first part after the first answer's share
    server.fault = { RangeServer::Misbehaviour::Stall, silentPart, 0 };
    ASSERT_TRUE(server.listen());
    auto followed = std::make_shared<Followed>();
    Recorder recorder;
    TransferTask task = session.download(requestFor(server, followed), recorder.handlers());

    // Four connections, two parts each past the bytes in: eight parts, all but the silent one answered.
    ASSERT_TRUE(tessra::testing::processEventsUntil(
        [&] {
            const std::lock_guard guard(followed->lock);
            return server.rangesAnswered() == 7 && followed->end == silentPart;
        },
        20s))
        << server.rangesAnswered() << " ranges answered";
    // Each answered part's end is when the next would be asked: none was.
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_EQ(server.asked().size(), 1 + 8);
    EXPECT_EQ(recorder.completions, 0);

    task.cancel();
    ASSERT_TRUE(recorder.wait());
    EXPECT_EQ(recorder.completions, 1);
    EXPECT_EQ(recorder.errorCode(), URLErrorCancelled) << recorder.errorText();
    EXPECT_EQ(recorder.callbacksAfterCompletion, 0);
    ASSERT_TRUE(recorder.result->resumeData.has_value());
    EXPECT_EQ(recorder.result->resumeData->offset, silentPart);
    EXPECT_EQ(readAt(recorder.result->resumeData->file, 0, silentPart), body.left(silentPart));
    EXPECT_EQ(server.asked().size(), 1 + 8);
}

// A session that goes away while parts run ends the download once, as
// cancelled, and no part is started on a thread that is ending.
TEST_F(RangedDownloadTest, SessionEndingWhilePartsRunEndsTheDownloadOnce)
{
    const QByteArray body = patternBytes(32 * kRange, 11);
    RangeServer server(body);
    server.fault = { RangeServer::Misbehaviour::Stall, kRange, 0 };
    ASSERT_TRUE(server.listen());
    auto followed = std::make_shared<Followed>();
    Recorder recorder;
    auto own = std::make_unique<TransferSession>();
    own->download(requestFor(server, followed), recorder.handlers());
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return server.rangesAnswered() == 7; }, 20s))
        << server.rangesAnswered() << " ranges answered";
    own.reset();
    ASSERT_TRUE(recorder.wait());
    EXPECT_EQ(recorder.completions, 1);
    EXPECT_EQ(recorder.errorCode(), URLErrorCancelled) << recorder.errorText();
    EXPECT_EQ(recorder.callbacksAfterCompletion, 0);
}

} // namespace
} // namespace tessra::network::testing
