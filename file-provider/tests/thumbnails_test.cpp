/*
 * These tests check how a requested thumbnail size becomes query parameters, and how the extension
 * fetches a batch of thumbnails from the test service. A request goes in through the fixture's
 * system object, and its effects are read from the service's request log, the system's journal,
 * the collected answers and the log lines. The extension runs on a manual clock, so its pauses end
 * only when a test advances it. Each step therefore waits for an observable effect before the
 * clock is moved again.
 */
#include "ExtensionFixture.h"

#include "tessra/file_provider/Thumbnails.h"

#include <tessra/common/ZazizoruError.h>
#include <tessra/fileprovider/Errors.h>

#include <QDir>
#include <QDirIterator>

#include <limits>

using namespace tessra;
using namespace tessra::file_provider;
using namespace tessra::file_provider::testing;
using tessra::testing::Fault;
using tessra::testing::processEventsUntil;

TEST(ThumbnailQuery, SidesAreTruncatedAndClamped)
{
    const QUrlQuery query = thumbnailQuery({ 64.9, 32.2 });
    EXPECT_EQ(query.toString(), s("max_width=64&max_height=32&pixel_ratio=2"));
    const std::vector<std::pair<double, std::int64_t>> sides {
        { 0.9, 1 }, { -3.0, 1 }, { 4096.0, 4096 }, { 1e30, 4096 }, { std::numeric_limits<double>::infinity(), 1 },
        { std::numeric_limits<double>::quiet_NaN(), 1 }, { 4095.99, 4095 }, { 64.9, 64 },
    };
    for (const auto& [side, expected] : sides) {
        EXPECT_EQ(thumbnailSide(side), expected) << side;
    }
}

// The extension on a manual clock: each thumbnail starts 0.1 s after the one
// before, and the request is answered once all have ended.
class Thumbnails : public ExtensionFixture {
public:
    void SetUp() override
    {
        ExtensionFixture::SetUp();
        signIn();
        clockOverride = &clock;
        // The factory reads clockOverride when it makes an extension, so the override is set
        // beforehand. An extension made with another clock would not react to advancePastPause().
        system.setExtensionFactory([this](const fp::Domain& domain) {
            ExtensionEnvironment environment = this->environment();
            environment.clock = clockOverride;
            return Extension::make(domain, environment);
        });
        ASSERT_TRUE(start());
        second = service.directory().addChild(drafts, s("second.txt"), false, "2");
        // Each file gets different bytes, so an answer attached to the wrong identifier would
        // show.
        service.directory().setThumbnail(report, s("jpg"), "jpeg of the report");
        service.directory().setThumbnail(second, s("jpg"), "jpeg of the second");
        // Requests made during start-up are dropped, so the counts in the tests begin at zero.
        service.requestLog().clear();
    }

    // Thumbnails handed over so far, as the system's journal (which is
    // locked) recorded them.
    int handedOver()
    {
        int count = 0;
        for (const QString& line : system.journal().lines()) {
            count += line.startsWith(s("thumbnail ")) ? 1 : 0;
        }
        return count;
    }

    // Counts requests by path, whatever the service answered, so the identifier "missing" counts
    // as well.
    int thumbnailRequests()
    {
        int count = 0;
        for (const auto& request : service.requestLog().all()) {
            count += request.path.endsWith(s("/thumbnail.jpg")) ? 1 : 0;
        }
        return count;
    }

    // Moves the clock past the pause the thumbnail task has begun.
    void advancePastPause()
    {
        // The pause must be scheduled before the clock moves: time advanced earlier would not
        // count towards it, and the task would then wait for an advance that never comes. A failed
        // ASSERT leaves only this helper, not the calling test.
        ASSERT_TRUE(processEventsUntil([&] { return clock.scheduledCount() >= 1; }));
        clock.advance(std::chrono::milliseconds(100));
    }

    // The extension holds a pointer to this clock, so work using it must end before the fixture is
    // destroyed.
    foundation::ManualClock clock;
    foundation::Clock* clockOverride = nullptr;
    QString second;
};

TEST_F(Thumbnails, StartsAreSpacedAndEachHandlerIsCalledOnce)
{
    auto answers = std::make_shared<std::vector<fp::ThumbnailAnswer>>();
    const std::vector<fp::ItemIdentifier> identifiers { fp::ItemIdentifier(report), fp::ItemIdentifier(s("missing")),
        fp::ItemIdentifier(second) };
    auto call = system.fetchThumbnails(domain, identifiers, { 64.9, 32.2 }, answers);

    ASSERT_TRUE(processEventsUntil([&] { return thumbnailRequests() == 1; }));
    // Queued calls are run before the count is repeated, so a second request sent too early would
    // have had its chance to appear.
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_EQ(thumbnailRequests(), 1) << "the second starts only 0.1 s later";
    advancePastPause();
    ASSERT_TRUE(processEventsUntil([&] { return thumbnailRequests() == 2; }));
    advancePastPause();
    ASSERT_TRUE(processEventsUntil([&] { return thumbnailRequests() == 3; }));
    ASSERT_TRUE(processEventsUntil([&] { return handedOver() == 3; }));
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_FALSE(call.isAnswered()) << "the pause after the last start comes first";
    // This is the third advance for three thumbnails: a pause follows every start, including the
    // last, and the request is answered only after it.
    advancePastPause();
    ASSERT_TRUE(processEventsUntil([&] { return call.isAnswered(); }));
    EXPECT_TRUE(call.result().ok());
    EXPECT_EQ(call.answerCount(), 1);

    // Answers are looked up by identifier, so the test does not depend on the order in which the
    // thumbnails finish. emplace reports false for an identifier already present, which exposes a
    // handler called twice.
    std::map<QString, fp::ThumbnailAnswer> byItem;
    for (const auto& answer : *answers) {
        EXPECT_TRUE(byItem.emplace(answer.identifier.text(), answer).second) << "one answer per thumbnail";
    }
    ASSERT_TRUE(byItem.at(report).data);
    EXPECT_EQ(*byItem.at(report).data, QByteArray("jpeg of the report"));
    const auto asked = service.requestLog().matching("GET", s("/api/v1/files/") + report + s("/thumbnail.jpg"));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.front().query.toString(), s("max_width=64&max_height=32&pixel_ratio=2"));
    // A 404 answer is that thumbnail's error, not its bytes.
    EXPECT_FALSE(byItem.at(s("missing")).data);
    ASSERT_TRUE(byItem.at(s("missing")).error);
    const auto status = common::ZazizoruError::from(*byItem.at(s("missing")).error);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, common::HTTPStatusCode::notFound);
    EXPECT_TRUE(byItem.at(second).data);
    EXPECT_TRUE(lines(logging::Level::Info).contains(s("Called with 3 items thumbnail")));
    // The downloaded files are gone.
    QDirIterator files(folder.filePath(s("tmp")), QDir::Files, QDirIterator::Subdirectories);
    EXPECT_FALSE(files.hasNext()) << files.next().toStdString();
}

TEST_F(Thumbnails, AnEmptyRequestAndACancelledOne)
{
    auto none = std::make_shared<std::vector<fp::ThumbnailAnswer>>();
    auto empty = system.fetchThumbnails(domain, {}, { 10, 10 }, none);
    // No clock advance is needed here: with nothing to fetch there is no pause to wait out.
    ASSERT_TRUE(processEventsUntil([&] { return empty.isAnswered(); }));
    EXPECT_TRUE(empty.result().ok());
    EXPECT_TRUE(processEventsUntil([&] {
        return !lines(logging::Level::Info).filter(QRegularExpression(s("^🕐 Completed thumbnail of 0 items in "))).isEmpty();
    }));

    auto answers = std::make_shared<std::vector<fp::ThumbnailAnswer>>();
    auto call = system.fetchThumbnails(domain, { fp::ItemIdentifier(report), fp::ItemIdentifier(second) }, { 8, 8 }, answers);
    call.cancel();
    // Cancelling answers the call at once, before any further events are processed, hence a plain
    // check rather than a wait.
    ASSERT_TRUE(call.isAnswered());
    EXPECT_EQ(call.result().error(), fp::errors::cocoaError(fp::errors::CocoaCode::UserCancelled));
    // The thumbnails go on and are still handed over.
    advancePastPause();
    ASSERT_TRUE(processEventsUntil([&] { return handedOver() == 2; }));
    // The second thumbnail is followed by a pause too; without this advance the completion line
    // awaited below would not be logged.
    advancePastPause();
    // The work's last line: it reads the test's clock until then.
    EXPECT_TRUE(processEventsUntil([&] {
        return !lines(logging::Level::Info).filter(QRegularExpression(s("^🕐 Completed thumbnail of 2 items in "))).isEmpty();
    }));
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    // Checked only after the work has ended and queued calls have run: finishing the batch must
    // not answer the cancelled call a second time.
    EXPECT_EQ(call.answerCount(), 1);
}
