/*
 * Checks what download jobs have in common, with no service or transfer involved: the names of the
 * state codes, the turning of download errors into general ones and back, and the values a job
 * exposes. A minimal job with empty cancel and resume stands in for the real ones and opens the
 * protected setters to the test. State changes are observed from a second thread, then name and
 * error are written and read at the same time.
 */
#include <tessra/classic_download/DownloadError.h>
#include <tessra/classic_download/DownloadJob.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tessra::classic_download {
namespace {

TEST(DownloadJobStateTest, NamesOfEveryCode)
{
    struct Case {
        qint64 code;
        const char* name;
    };
    // The last three codes lie outside the known range, just above it, just below it and at the
    // lowest value; each must give a name instead of failing.
    const std::vector<Case> cases { { DownloadJobState::initial, "initial" },
        { DownloadJobState::preparing, "preparing" }, { DownloadJobState::running, "running" },
        { DownloadJobState::canceling, "canceling" }, { DownloadJobState::suspended, "suspended" },
        { DownloadJobState::completed, "completed" }, { DownloadJobState::resuming, "resuming" },
        { DownloadJobState::verifying, "verifying" }, { 8, "unknown" }, { -1, "unknown" },
        { std::numeric_limits<qint64>::min(), "unknown" } };
    for (const Case& test : cases) {
        EXPECT_EQ(downloadJobStateName(test.code), QString::fromLatin1(test.name)) << test.code;
    }
}

// Takes each error to its general form and recognises it again there. The codes are fixed numbers,
// so putting a new case before an existing one would shift them and fail here.
TEST(DownloadErrorTest, CodesAreThePositionsAndDescriptionsTheCases)
{
    struct Case {
        DownloadError error;
        qint64 code;
        const char* description;
    };
    const std::vector<Case> cases { { DownloadError::attemptedMaximumRetries(), 0, "attempted maximum retries" },
        { DownloadError::mismatchHash(), 1, "File is invalid" }, { DownloadError::timedOut(), 2, "Request timed out" },
        { DownloadError::unknown(), 3, "Unknown error has occurred" } };
    for (const Case& test : cases) {
        const foundation::Error error = test.error.toError();
        EXPECT_EQ(error.domain(), DownloadError::domain);
        EXPECT_EQ(error.code(), test.code);
        EXPECT_EQ(error.localizedDescription(), QString::fromUtf8(test.description));
        EXPECT_TRUE(DownloadError::is(error, test.error.kind()));
    }
    EXPECT_EQ(DownloadError::mismatchHash(), DownloadError(DownloadError::Case::mismatchHash));
    EXPECT_FALSE(DownloadError::mismatchHash() == DownloadError::timedOut());
    // The code 1 is also that of mismatchHash, so only the foreign domain tells the two apart.
    EXPECT_FALSE(DownloadError::is(foundation::Error(QStringLiteral("Other"), 1), DownloadError::Case::mismatchHash));
}

// A job that only exposes the contract's setters.
class ContractJob final : public DownloadJob {
public:
    ContractJob()
        : DownloadJob(QStringLiteral("42"), QStringLiteral("report.pdf"), 1)
    {
    }
    void cancel(bool) override { }
    void resume() override { }
    using DownloadJob::mutableState;
    using DownloadJob::setError;
    using DownloadJob::setName;
};

TEST(DownloadJobTest, NewJobAndObservedChanges)
{
    ContractJob job;
    EXPECT_EQ(job.ID(), QStringLiteral("42"));
    EXPECT_EQ(job.name(), QStringLiteral("report.pdf"));
    EXPECT_EQ(job.state().get(), DownloadJobState::initial);
    EXPECT_FALSE(job.error().has_value());
    EXPECT_EQ(job.totalBytesWritten().get(), 0);
    EXPECT_EQ(job.totalBytesExpectedToWrite().get(), 0);
    EXPECT_EQ(job.totalCount().get(), 1);

    // Set before anyone observes, so it appears below only as the old value of the next change.
    job.mutableState().set(DownloadJobState::running);
    struct Seen {
        qint64 oldValue;
        qint64 newValue;
        std::thread::id thread;
    };
    std::vector<Seen> seen;
    // The callback runs inside set(), on the thread that calls it. That is why the list needs no
    // lock here: the worker writes it, and the test reads it only after join(). A notification
    // queued for later would leave it empty.
    auto token = job.state().observe([&](const qint64& oldValue, const qint64& newValue) {
        seen.push_back({ oldValue, newValue, std::this_thread::get_id() });
    });
    std::thread::id changer;
    std::thread worker([&] {
        changer = std::this_thread::get_id();
        job.mutableState().set(DownloadJobState::suspended);
    });
    worker.join();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].oldValue, DownloadJobState::running);
    EXPECT_EQ(seen[0].newValue, DownloadJobState::suspended);
    EXPECT_EQ(seen[0].thread, changer);

    // name and error are read whole while another thread writes them.
    std::thread writer([&] {
        // Writer and reader run freely against each other, so the loop below can expect no
        // particular name, only one that is not empty. The error is read just for the overlap, as
        // it may not be set yet.
        for (int i = 0; i < 1000; ++i) {
            job.setName(QStringLiteral("name %1").arg(i));
            job.setError(foundation::Error(QStringLiteral("D"), i));
        }
    });
    for (int i = 0; i < 1000; ++i) {
        EXPECT_FALSE(job.name().isEmpty());
        (void)job.error();
    }
    writer.join();
    // After join() the last round, i = 999, must be what remains.
    EXPECT_EQ(job.name(), QStringLiteral("name 999"));
    EXPECT_EQ(job.error()->code(), 999);
}

} // namespace
} // namespace tessra::classic_download
