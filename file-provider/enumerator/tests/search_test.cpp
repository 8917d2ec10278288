/*
 * Runs file name searches through the fixture's system against its test service and checks both
 * the listing that comes back and the request that was sent. Each test starts signed in with the
 * extension running and the request log empty, so request counts cover the test's own searches.
 */
#include "../../tests/ExtensionFixture.h"

#include "tessra/file_provider/enumerator/SearchEnumerator.h"

#include <tessra/common/TessraError.h>
#include <tessra/fileprovider/UTType.h>

#include <QTimeZone>

using namespace tessra;
using namespace tessra::file_provider;
using namespace tessra::file_provider::testing;
using tessra::testing::Fault;
using tessra::testing::processEventsUntil;

class Search : public ExtensionFixture {
public:
    void SetUp() override
    {
        ExtensionFixture::SetUp();
        signIn();
        ASSERT_TRUE(start());
        service.requestLog().clear();
    }

    // Spawns the search as a task and keeps this thread's events running until it ends, for at
    // most 60 s, before taking the result.
    fp::SearchListing search(const QString& query)
    {
        auto task = foundation::spawn(
            [this, query]() -> foundation::Task<fp::SearchListing> { co_return system.search(domain, query); });
        EXPECT_TRUE(processEventsUntil([&] { return task.isFinished(); }, 60s));
        return task.wait();
    }
};

TEST_F(Search, EveryHitIsDataAskedOnceFromTheFirstPage)
{
    // The 123 ms matter: a date cut to whole seconds anywhere on the way would fail the equality
    // checks below.
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1714555800123, QTimeZone::utc());
    const QString dated = service.directory().addChild(drafts, s("Report final.txt"), false, "12345", date);
    const fp::SearchListing found = search(s("report"));
    ASSERT_FALSE(found.error) << found.error->description().toStdString();
    ASSERT_EQ(found.results.size(), 2u);
    for (const auto& result : found.results) {
        EXPECT_EQ(result->contentType(), fp::UTType::data());
    }
    // Picks the new file by its identifier, so the test doesn't depend on the order of the two
    // hits.
    const auto& hit = found.results.front()->itemIdentifier().text() == dated ? found.results.front() : found.results.back();
    EXPECT_EQ(hit->filename(), s("Report final.txt"));
    EXPECT_EQ(hit->documentSize(), 5);
    EXPECT_EQ(hit->creationDate(), date);
    EXPECT_EQ(hit->contentModificationDate(), date);
    EXPECT_EQ(hit->lastUsedDate(), date);
    const auto asked = service.requestLog().matching("GET", s("/api/v1/items/search"));
    // Must stop the test on a mismatch, since `front()` of an empty list is undefined.
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.front().query.queryItemValue(s("offset")), s("0"));
    EXPECT_EQ(asked.front().query.queryItemValue(s("keyword"), QUrl::FullyDecoded), s("report"));
    EXPECT_TRUE(lines(logging::Level::Info).contains(s("🔍 Search request query: report")));

    // A folder hit: plain data too, and no size.
    const fp::SearchListing folders = search(s("draft"));
    ASSERT_EQ(folders.results.size(), 1u);
    EXPECT_EQ(folders.results.front()->contentType(), fp::UTType::data());
    EXPECT_EQ(folders.results.front()->documentSize(), std::nullopt);
    EXPECT_EQ(folders.results.front()->creationDate(), std::nullopt);
}

TEST_F(Search, NoHitsAndFailures)
{
    const fp::SearchListing none = search(s("nothing like it"));
    ASSERT_FALSE(none.error);
    EXPECT_TRUE(none.results.empty());

    // Added after the first search, which has to reach the service undisturbed: no hits is an
    // empty success, a 500 is an error with no results.
    service.faults().add("GET", s("/api/v1/items/search"), Fault::errorAnswer(500, s("internal_error"), s("Broken.")));
    const fp::SearchListing failed = search(s("report"));
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->domain(), common::tessraErrorDomain);
    EXPECT_TRUE(failed.results.empty());
}
