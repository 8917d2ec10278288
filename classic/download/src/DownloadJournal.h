#pragma once

#include <tessra/classic_download/DownloadJob.h>

#include <QString>

namespace tessra::classic_download {

// One item's download in this run, as the transfer journal names it.
inline QString downloadJournalKey(const DownloadJob& job)
{
    return QStringLiteral("download:") + job.ID();
}

} // namespace tessra::classic_download
