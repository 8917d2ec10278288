/*
 * Helpers for the transfer window tests: a job driven by hand, a poster that keeps its notices,
 * and a wait for the main queue. Tests change a job, settle the queue, then look at the row.
 */
#pragma once

#include <tessra/classic_download/DownloadJob.h>
#include <tessra/classic_download_windows/UserNoticePoster.h>
#include <tessra/foundation/DispatchQueue.h>

#include "tessra/testing/EventLoop.h"
#include "tessra/testing/LogCapture.h"

#include <memory>
#include <vector>

namespace tessra::classic_download_windows::testing {

// A download job whose state the test sets; resume() makes it run.
class ScriptedJob final : public classic_download::DownloadJob {
public:
    // Without a name the id serves as one.
    explicit ScriptedJob(QString id, qint64 state = classic_download::DownloadJobState::initial, QString name = {})
        : DownloadJob(id, name.isEmpty() ? id : name, 1)
    {
        mutableState().set(state);
    }
    void resume() override
    {
        ++resumes;
        mutableState().set(resumeTo);
    }
    // Records the argument and leaves the state alone; a test that wants a cancelled job calls
    // become().
    void cancel(bool needsResume) override { cancels.push_back(needsResume); }
    void become(qint64 state, std::optional<foundation::Error> error = std::nullopt)
    {
        // Set before the state, so whoever reacts to the new state finds the matching error. The
        // default argument clears an earlier one.
        setError(std::move(error));
        mutableState().set(state);
    }
    void setWritten(qint64 bytes) { mutableTotalBytesWritten().set(bytes); }
    void setExpected(qint64 bytes) { mutableTotalBytesExpectedToWrite().set(bytes); }
    void setCount(qint64 count) { mutableTotalCount().set(count); }
    void setServiceBusy(bool busy) { mutableServiceBusy().set(busy); }

    int resumes = 0;
    std::vector<bool> cancels;
    qint64 resumeTo = classic_download::DownloadJobState::running;
};

class RecordingPoster final : public UserNoticePoster {
public:
    void post(const UserNotice& notice) override { notices.push_back(notice); }
    std::vector<UserNotice> notices;
};

// Everything queued on the main queue so far has run.
inline void settleMainQueue()
{
    bool reached = false;
    // Queued behind the work already waiting, so its turn shows that this work is done. The
    // captured local stays valid because the function waits for it.
    foundation::mainQueue().async([&reached] { reached = true; });
    tessra::testing::processEventsUntil([&] { return reached; });
}

using tessra::testing::LogCapture;

} // namespace tessra::classic_download_windows::testing
