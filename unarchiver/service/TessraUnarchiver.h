#pragma once

#include <tessra/system/FolderOpener.h>

#include "tessra/ipc/DistributedNotificationCenter.h"
#include "tessra/logging/Logger.h"
#include "tessra/unarchiver/TarReader.h"

#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>

namespace tessra::unarchiver {

// Reply codes beyond the reader's own.
inline constexpr int32_t unarchiveDone = 0;
inline constexpr int32_t destinationExists = 11;
inline constexpr int32_t creatingDestinationFailed = 255;

inline constexpr const char* unarchiveProgress = "com.harrowfield.tessra.macos.unarchiver.progress.unarchive";

// One client's unarchiver: extracts archives beside themselves on a background
// thread, posts progress, and can be cancelled. A cancel stops the extractions
// started before it; a later extraction starts uncancelled.
class TessraUnarchiver : public std::enable_shared_from_this<TessraUnarchiver> {
public:
    using Completion = std::function<void(const QUrl& folder, int32_t code)>;

    TessraUnarchiver(ipc::DistributedNotificationCenter& notifications, system::FolderOpener& folders);

    void cancelUnarchive();
    // Returns at once; `completion` runs once, on the extraction thread, unless
    // this object is gone by the time the work starts.
    void unarchive(const QString& path, Completion completion);

private:
    struct Run;
    static int32_t postUnarchiveProgress(TarExtraction* extraction, void* context);
    void extract(const QString& path, uint64_t run, const Completion& completion);
    bool isCancelled(uint64_t run) const { return run <= m_cancelledUpTo; }

    logging::Logger m_logger;
    // Runs are numbered as they are asked for; a cancel covers every run asked
    // for so far, so one sent right after the request still reaches its run.
    std::atomic<uint64_t> m_lastRun { 0 };
    std::atomic<uint64_t> m_cancelledUpTo { 0 };
    const OperationSet m_ops;
    ipc::DistributedNotificationCenter& m_notifications; // posted to from the extraction thread
    system::FolderOpener& m_folders;
};

} // namespace tessra::unarchiver
