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
// thread, posts progress, and can be cancelled (for good: it serves one extraction).
class TessraUnarchiver : public std::enable_shared_from_this<TessraUnarchiver> {
public:
    using Completion = std::function<void(const QUrl& folder, int32_t code)>;

    TessraUnarchiver(ipc::DistributedNotificationCenter& notifications, system::FolderOpener& folders);

    void cancelUnarchive();
    // Returns at once; `completion` runs once, on the extraction thread, unless
    // this object is gone by the time the work starts.
    void unarchive(const QString& path, Completion completion);

    bool isCancelled() const { return m_isCancelled; }

private:
    static int32_t postUnarchiveProgress(TarExtraction* extraction, void* context);
    void extract(const QString& path, const Completion& completion);

    logging::Logger m_logger;
    std::atomic<bool> m_isCancelled { false };
    const OperationSet m_ops;
    ipc::DistributedNotificationCenter& m_notifications; // posted to from the extraction thread
    system::FolderOpener& m_folders;
};

} // namespace tessra::unarchiver
