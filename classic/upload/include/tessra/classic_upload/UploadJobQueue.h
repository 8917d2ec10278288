#pragma once

#include <tessra/classic_upload/TransferJob.h>

#include <tessra/foundation/DispatchQueue.h>
#include <tessra/foundation/NotificationCenter.h>
#include <tessra/foundation/Observable.h>

#include <memory>
#include <mutex>
#include <vector>

namespace tessra::classic_upload {

// The classic client's one list of upload jobs. The front job is the current
// one; the queue starts one job at a time, pauses, continues, cancels,
// removes and rotates jobs, and posts "com.harrowfield.Tessra.appendUploadJob",
// "...removeUploadJob", "...rotateJobQueue" and "...finishUploadJob"
// synchronously, outside its serial queue (the finish one on the thread that
// changed the job's state). Operations decide on successive snapshots of the
// list; none may be called from a task of "UploadJobQueue.serialQueue".
class UploadJobQueue {
public:
    static UploadJobQueue& shared();

    // Tests make their own, posting to their own centre.
    explicit UploadJobQueue(foundation::NotificationCenter& center = foundation::NotificationCenter::defaultCenter());
    ~UploadJobQueue();
    UploadJobQueue(const UploadJobQueue&) = delete;
    UploadJobQueue& operator=(const UploadJobQueue&) = delete;

    qsizetype count() const;
    std::shared_ptr<UploadJob> current() const;
    // None outside the list.
    std::shared_ptr<UploadJob> job(qsizetype index) const;

    void append(const std::shared_ptr<UploadJob>& job);
    void cancel(const std::shared_ptr<UploadJob>& job);
    void switching(const std::shared_ptr<UploadJob>& job);
    void remove(qsizetype index);
    void removeAll();
    void rotate();
    void observeCurrent();

private:
    void changeState();
    void setStateObserver(foundation::ObservationToken token);
    static bool isStartable(const UploadJob& job);

    foundation::NotificationCenter& center_;
    mutable foundation::DispatchQueue serialQueue_;
    std::vector<std::shared_ptr<UploadJob>> queue_; // only on serialQueue_
    std::mutex observerMutex_;
    foundation::ObservationToken stateObserver_;
};

} // namespace tessra::classic_upload
