#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>

namespace tessra::fileprovider {

// A fetch's contents while they arrive, for readers that follow them: the
// extension tells where the bytes go and how many are in; the system tells
// how the fetch ended. Bytes in the file are not yet checked: a reader waits
// for `Complete` before it answers the file's end. Any thread.
class ArrivingContents {
public:
    enum class State { Arriving, Complete, Failed };
    struct Seen {
        int fd = -1; // this object's descriptor of the file (-1: no byte yet); dup it to keep it
        std::int64_t bytes = 0;
        State state = State::Arriving;
        QString path; // Complete: where the whole contents are now
    };

    ArrivingContents() = default;
    ~ArrivingContents();
    ArrivingContents(const ArrivingContents&) = delete;
    ArrivingContents& operator=(const ArrivingContents&) = delete;

    // The extension: the first `bytes` of `file` are in. The first call
    // opens the file, so that a later move or removal of it leaves readers
    // their descriptor; a call naming another file is refused.
    void arrived(const QString& file, std::int64_t bytes);
    // The system, once the fetch answered: the whole contents at `path`, or a failure.
    void complete(const QString& path);
    void fail();

    Seen seen() const;
    // Until the first `end` bytes are in, the fetch's end or `timeout`; what was seen then.
    Seen waitFor(std::int64_t end, std::chrono::milliseconds timeout) const;

private:
    Seen seenLocked() const { return Seen { fd_, bytes_, state_, path_ }; }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    // What each waiting reader waits for: a write wakes them only when one is due.
    mutable std::multiset<std::int64_t> wanted_;
    QString file_;
    int fd_ = -1;
    std::int64_t bytes_ = 0;
    State state_ = State::Arriving;
    QString path_;
};

} // namespace tessra::fileprovider
