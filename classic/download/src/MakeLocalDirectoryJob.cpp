/*
 * Creates a folder below a base directory as a DownloadJob, doing its work synchronously in
 * resume() and leaving a failure on the job as its error.
 */
#include <tessra/classic_download/MakeLocalDirectoryJob.h>

#include "DownloadLog.h"

#include <tessra/classic_download/FilePlacement.h>

namespace tessra::classic_download {

namespace {
const QString kSource = QStringLiteral("TESSRA/MakeLocalDirectoryJob");
}

MakeLocalDirectoryJob::MakeLocalDirectoryJob(QString base, QString relativePath)
    : DownloadJob(QString(), QString(), 0)
    , m_base(std::move(base))
    , m_relativePath(std::move(relativePath))
{
}

MakeLocalDirectoryJob::~MakeLocalDirectoryJob() = default;

void MakeLocalDirectoryJob::resume()
{
    DOWNLOAD_LOG_DEBUG(kSource, "resume()", QString());
    auto made = makeDirectories(m_base, m_relativePath);
    if (!made) {
        DOWNLOAD_LOG_ERROR(kSource, "resume()", made.error().localizedDescription());
        // Kept, so that the folder download does not end as if the folder were there.
        setError(made.error());
    }
}

// When resume() returns, the folder has been made or the error is set, so no transfer is left here
// to stop and the argument goes unused.
void MakeLocalDirectoryJob::cancel(bool)
{
    DOWNLOAD_LOG_DEBUG(kSource, "cancel(needsResume:)", QString());
}

} // namespace tessra::classic_download
