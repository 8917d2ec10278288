#pragma once

#include <tessra/foundation/Error.h>
#include <tessra/foundation/Observable.h>

#include <QString>

#include <mutex>
#include <optional>

namespace tessra::classic_download {

// The integer codes of a download job's state. Codes outside this set can be
// read (they are plain integers) and are named "unknown".
namespace DownloadJobState {
inline constexpr qint64 initial = 0;
inline constexpr qint64 preparing = 1;
inline constexpr qint64 running = 2;
inline constexpr qint64 canceling = 3;
inline constexpr qint64 suspended = 4;
inline constexpr qint64 completed = 5;
inline constexpr qint64 resuming = 6;
inline constexpr qint64 verifying = 7;
} // namespace DownloadJobState

// "initial", "preparing", …, "verifying"; "unknown" for any other code.
QString downloadJobStateName(qint64 code);

// What the download queue, the list rows and a folder download see of every
// job. Jobs are held by shared_ptr. `state` and the totals are observable:
// each change calls the observers synchronously, on the changing thread,
// with the old and the new value. `ID` is fixed; `name` and `error` are read
// and written under a lock, without notice.
class DownloadJob {
public:
    virtual ~DownloadJob() = default;
    DownloadJob(const DownloadJob&) = delete;
    DownloadJob& operator=(const DownloadJob&) = delete;

    const QString& ID() const { return m_id; }
    QString name() const;
    std::optional<foundation::Error> error() const;

    const foundation::Observable<qint64>& state() const { return m_state; }
    const foundation::Observable<qint64>& totalBytesExpectedToWrite() const { return m_totalBytesExpectedToWrite; }
    const foundation::Observable<qint64>& totalBytesWritten() const { return m_totalBytesWritten; }
    const foundation::Observable<qint64>& totalCount() const { return m_totalCount; }
    // True while the job keeps asking a service that answers "too many
    // requests" (after the first few tries), so that its row can say so.
    const foundation::Observable<bool>& serviceBusy() const { return m_serviceBusy; }

    // True asks for a suspension that resume() continues; false for a final stop.
    virtual void cancel(bool needsResume) = 0;
    // Starts the job, or continues it after a suspension.
    virtual void resume() = 0;

protected:
    DownloadJob(QString id, QString name, qint64 totalCount);

    void setName(QString name);
    void setError(std::optional<foundation::Error> error);
    foundation::Observable<qint64>& mutableState() { return m_state; }
    foundation::Observable<qint64>& mutableTotalBytesExpectedToWrite() { return m_totalBytesExpectedToWrite; }
    foundation::Observable<qint64>& mutableTotalBytesWritten() { return m_totalBytesWritten; }
    foundation::Observable<qint64>& mutableTotalCount() { return m_totalCount; }
    foundation::Observable<bool>& mutableServiceBusy() { return m_serviceBusy; }

private:
    const QString m_id;
    mutable std::mutex m_mutex;
    QString m_name;
    std::optional<foundation::Error> m_error;
    foundation::Observable<qint64> m_state { DownloadJobState::initial };
    foundation::Observable<qint64> m_totalBytesExpectedToWrite { 0 };
    foundation::Observable<qint64> m_totalBytesWritten { 0 };
    foundation::Observable<qint64> m_totalCount;
    foundation::Observable<bool> m_serviceBusy { false };
};

} // namespace tessra::classic_download
