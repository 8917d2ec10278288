/*
 * Extracts archives on a background pool for one client. unarchive numbers the run and queues it;
 * extract then makes the destination folder, drives the reader, removes the folder unless the
 * archive was read to its end, and reports through the completion. Cancelling works across threads
 * through two atomic counters, which the progress callback compares while the reader runs.
 */
#include "TessraUnarchiver.h"

#include "tessra/unarchiver/Destination.h"
#include "tessra/unarchiver/ExtractionRun.h"
#include "tessra/unarchiver/StandardOperations.h"

#include "tessra/foundation/DispatchQueue.h"
#include "tessra/foundation/ElasticPool.h"

#include <QDir>
#include <QFileInfo>

namespace tessra::unarchiver {

namespace {
constexpr const char* unarchiveLabel = "unarchive(atPath:completion:)";
constexpr const char* cancelLabel = "cancelUnarchive()";
const QString prefix = QStringLiteral("TessraUnarchiver.");
} // namespace

// What the reader's progress callback is handed: the unarchiver and which run.
struct TessraUnarchiver::Run {
    TessraUnarchiver* unarchiver;
    uint64_t number;
};

TessraUnarchiver::TessraUnarchiver(ipc::DistributedNotificationCenter& notifications, system::FolderOpener& folders)
    : m_logger("com.harrowfield.tessra.macos.unarchiver", "TessraUnarchiver")
    , m_ops(standardOperationSet())
    , m_notifications(notifications)
    , m_folders(folders)
{
}

void TessraUnarchiver::cancelUnarchive()
{
    TESSRA_LOG_INFO(m_logger, cancelLabel, prefix + cancelLabel);
    // With runs 1 and 2 asked for, this stores 2: both count as cancelled, and run 3 does not.
    m_cancelledUpTo = m_lastRun.load();
}

void TessraUnarchiver::unarchive(const QString& path, Completion completion)
{
    TESSRA_LOG_INFO(m_logger, unarchiveLabel, prefix + unarchiveLabel);
    // Our pool and main queue rather than Qt's: their hand-over is visible
    // to ThreadSanitizer.
    const uint64_t run = ++m_lastRun;
    // The weak pointer keeps queued work from prolonging the unarchiver's life; once locked, self
    // holds it until extract returns, so the raw pointer in Run stays valid.
    foundation::globalQueue().post([weak = weak_from_this(), path, run, completion = std::move(completion)] {
        if (const auto self = weak.lock()) {
            self->extract(path, run, completion);
        }
    });
}

int32_t TessraUnarchiver::postUnarchiveProgress(TarExtraction* extraction, void* context)
{
    const uint64_t bytesRead = extraction ? extraction->bytesRead : 0;
    const auto* run = static_cast<const Run*>(context);
    if (!run) {
        return 0;
    }
    run->unarchiver->m_notifications.post(unarchiveProgress, { { "progress", QVariant::fromValue(qint64(bytesRead)) } });
    // Non-zero makes the reader stop after the current chunk, so a cancel takes effect within a
    // member, not just between members.
    return run->unarchiver->isCancelled(run->number) ? 1 : 0;
}

void TessraUnarchiver::extract(const QString& path, uint64_t run, const Completion& completion)
{
    const auto logCode = [this](int32_t code) {
        TESSRA_LOG_ERROR(
            m_logger, unarchiveLabel, QStringLiteral("%1%2 error: %3").arg(prefix, unarchiveLabel).arg(code));
    };
    const QString destination = destinationForArchive(path);
    const QFileInfo existing(destination);
    // exists() follows links and is false for a dangling one, hence the separate isSymLink() test.
    if (!destination.isEmpty() && (existing.exists() || existing.isSymLink())) {
        logCode(destinationExists);
        completion({}, destinationExists);
        return;
    }
    // mkdir fails if the folder has appeared since the check above, so the removal further down
    // applies only to a folder this run created.
    if (destination.isEmpty() || !QDir().mkdir(destination)) {
        logCode(creatingDestinationFailed);
        completion({}, creatingDestinationFailed);
        return;
    }
    Run context { this, run };
    // The pause follows each reader call, so an archive of 50 members takes at least five seconds.
    const int32_t result
        = runExtraction(path, destination, m_ops, postUnarchiveProgress, &context, std::chrono::milliseconds(100));
    // Cancelled or damaged, what the run wrote goes with the folder made for it.
    if (result != tarEndOfArchive) {
        QDir(destination).removeRecursively();
    }
    if (result == tarCancelled) {
        completion({}, tarCancelled);
    } else if (result == tarEndOfArchive) {
        // The reader's 32 is success here and reaches the client as unarchiveDone (0).
        const QUrl folder = QUrl::fromLocalFile(destination);
        // Captures the opener rather than this, since the unarchiver may be gone when the main
        // queue gets here; the opener itself must outlive the queued call.
        foundation::mainQueue().post([opener = &m_folders, folder] { opener->open(folder); });
        completion(folder, unarchiveDone);
    } else {
        logCode(result);
        completion({}, result);
    }
}

} // namespace tessra::unarchiver
