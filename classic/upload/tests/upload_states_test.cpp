/*
 * Checks the fixed graph of upload states. Every state is one shared object that knows its name
 * and its successor, and belongs either to the file family or to the folder family. A table lists
 * the expected values, a walk along next() spells out both chains, and a race of threads checks
 * that shared() and next() lead to the same object. Identity matters because names repeat between
 * the families.
 */
#include <tessra/classic_upload/UploadStates.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace tessra::classic_upload;

namespace {

struct StateRow {
    const TransferState* state;
    const char* name;
    // Null where no state follows by itself.
    const TransferState* next;
    bool isFile;
};

std::vector<StateRow> allStates()
{
    // Rows follow each family's main chain first. Suspending, suspended and resuming come after it
    // because no main-chain state has them as its successor; they form a side branch in which only
    // suspending leads on, to suspended.
    return {
        { &FileUploadInitialState::shared(), "INITIAL", &FileUploadPrecheckingState::shared(), true },
        { &FileUploadPrecheckingState::shared(), "PRECHECKING", &FileUploadPartitioningState::shared(), true },
        { &FileUploadPartitioningState::shared(), "PARTITIONING", &FileUploadStartingState::shared(), true },
        { &FileUploadStartingState::shared(), "STARTING", &FileUploadRunningState::shared(), true },
        { &FileUploadRunningState::shared(), "RUNNING", &FileUploadStoppingState::shared(), true },
        { &FileUploadStoppingState::shared(), "STOPPING", &FileUploadTerminatingState::shared(), true },
        { &FileUploadTerminatingState::shared(), "TERMINATING", &FileUploadTerminatedState::shared(), true },
        { &FileUploadTerminatedState::shared(), "TERMINATED", nullptr, true },
        { &FileUploadSuspendingState::shared(), "SUSPENDING", &FileUploadSuspendedState::shared(), true },
        { &FileUploadSuspendedState::shared(), "SUSPENDED", nullptr, true },
        { &FileUploadResumingState::shared(), "RESUMING", nullptr, true },
        { &FolderUploadInitialState::shared(), "INITIAL", &FolderUploadScanningState::shared(), false },
        { &FolderUploadScanningState::shared(), "SCANNING", &FolderUploadPrecheckingState::shared(), false },
        { &FolderUploadPrecheckingState::shared(), "PRECHECKING", &FolderUploadCreatingState::shared(), false },
        { &FolderUploadCreatingState::shared(), "CREATING", &FolderUploadRunningState::shared(), false },
        { &FolderUploadRunningState::shared(), "RUNNING", &FolderUploadTerminatingState::shared(), false },
        { &FolderUploadTerminatingState::shared(), "TERMINATING", &FolderUploadTerminatedState::shared(), false },
        { &FolderUploadTerminatedState::shared(), "TERMINATED", nullptr, false },
        { &FolderUploadSuspendingState::shared(), "SUSPENDING", &FolderUploadSuspendedState::shared(), false },
        { &FolderUploadSuspendedState::shared(), "SUSPENDED", nullptr, false },
        { &FolderUploadResumingState::shared(), "RESUMING", nullptr, false },
    };
}

TEST(UploadStates, NamesSuccessorsAndFamiliesOfAllTwentyOne)
{
    const auto rows = allStates();
    // Eleven file states and ten folder states; the folder family has scanning and creating, but
    // no partitioning, starting or stopping.
    ASSERT_EQ(rows.size(), 21u);
    for (const StateRow& row : rows) {
        SCOPED_TRACE(row.state->typeName());
        EXPECT_EQ(row.state->name(), QString::fromLatin1(row.name));
        EXPECT_EQ(row.state->name(), row.state->name());
        EXPECT_EQ(row.state->next(), row.next);
        // Asking twice has to give the same address, since states are told apart by identity.
        EXPECT_EQ(row.state->next(), row.state->next());
        EXPECT_EQ(dynamic_cast<const FileUploadState*>(row.state) != nullptr, row.isFile);
        EXPECT_EQ(dynamic_cast<const FolderUploadState*>(row.state) != nullptr, !row.isFile);
        EXPECT_NE(dynamic_cast<const UploadState*>(row.state), nullptr);
        // A cast of a null pointer gives null, so without this guard a file state with no
        // successor, such as TERMINATED, would fail the family check.
        if (row.next != nullptr) {
            EXPECT_EQ(dynamic_cast<const FileUploadState*>(row.next) != nullptr, row.isFile);
        }
    }
    // Same names, different objects: states compare by identity only.
    EXPECT_EQ(FileUploadRunningState::shared().name(), FolderUploadRunningState::shared().name());
    EXPECT_FALSE(isState<FolderUploadRunningState>(&FileUploadRunningState::shared()));
    // The successor is the very object shared() returns, so it passes the type check as well.
    EXPECT_TRUE(isState<FileUploadRunningState>(FileUploadStartingState::shared().next()));
}

TEST(UploadStates, FollowingNextGivesBothChains)
{
    auto chain = [](const TransferState* state) {
        QStringList names;
        // Ends only at a state without successor; a cycle among the states would make this loop
        // run forever.
        for (; state != nullptr; state = state->next()) {
            names.append(state->name());
        }
        return names.join(u' ');
    };
    EXPECT_EQ(chain(&FileUploadInitialState::shared()),
        "INITIAL PRECHECKING PARTITIONING STARTING RUNNING STOPPING TERMINATING TERMINATED");
    EXPECT_EQ(chain(&FolderUploadInitialState::shared()),
        "INITIAL SCANNING PRECHECKING CREATING RUNNING TERMINATING TERMINATED");
}

TEST(UploadStates, RacingFirstUsesSeeOneInstance)
{
    std::vector<const TransferState*> seen(8);
    // Holds the threads back until all eight exist, so that they ask for the state at nearly the
    // same moment.
    std::atomic<bool> go { false };
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // i is captured by value because the loop goes on changing it while the thread runs. The
        // rest is captured by reference and stays alive until the joins.
        threads.emplace_back([&, i] {
            while (!go.load()) { }
            // Even threads ask for the state directly, odd ones reach it as a successor, so both
            // routes race. Each writes only its own element of a vector that is not resized, so no
            // lock is needed.
            seen[i] = i % 2 == 0 ? &FolderUploadCreatingState::shared() : FolderUploadPrecheckingState::shared().next();
        });
    }
    // Has to come before the joins, as the threads spin until it is set.
    go.store(true);
    for (auto& thread : threads) {
        thread.join();
    }
    // Read only after all joins, which make the threads' writes visible here.
    for (const TransferState* state : seen) {
        EXPECT_EQ(state, &FolderUploadCreatingState::shared());
    }
}

} // namespace
