#pragma once

#include <tessra/fileprovider/ArrivingContents.h>
#include <tessra/fileprovider/Extension.h>
#include <tessra/foundation/Error.h>

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace tessra::fileprovider::fuse {

// The fetches of files being read while their bytes arrive: one per file,
// shared by every reader that opens it meanwhile, stopped when the last
// reader leaves before it ended (the extension keeps what came for a resume).
class ArrivingReads : public std::enable_shared_from_this<ArrivingReads> {
public:
    struct Fetch {
        std::shared_ptr<ArrivingContents> contents = std::make_shared<ArrivingContents>();
        ProgressPtr progress;
        std::optional<foundation::Error> failure; // set before `contents` fails
        int readers = 0;
    };
    using Start = std::function<ProgressPtr(std::shared_ptr<ArrivingContents>, Handler<QString>)>;

    // The running fetch of the file, with one more reader; else a new one
    // that `start` begins (its completion may run before `start` returns).
    // `joined`, when given, tells which.
    std::shared_ptr<Fetch> join(const QString& identifier, const Start& start, bool* joined = nullptr);
    void leave(const QString& identifier, const std::shared_ptr<Fetch>& fetch);
    std::optional<foundation::Error> failure(const Fetch& fetch) const;

private:
    void ended(const QString& identifier, const std::shared_ptr<Fetch>& fetch, const foundation::Result<QString>& result);

    mutable std::mutex mutex_;
    std::map<QString, std::shared_ptr<Fetch>> running_;
};

} // namespace tessra::fileprovider::fuse
