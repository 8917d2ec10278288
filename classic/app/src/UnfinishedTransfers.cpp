#include "tessra/classic_app/UnfinishedTransfers.h"

#include "ClassicLog.h"

#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/classic_util/TransferJournal.h>

#include <QDir>
#include <QFile>

namespace tessra::classic_app {

QStringList reportUnfinishedTransfers(
    const QString& cacheFolder, const std::function<void(const QString&, const QString&)>& notify)
{
    const logging::Logger logger = classicLogger(QStringLiteral("UnfinishedTransfers"));
    const QStringList left
        = classic_util::TransferJournal::shared().open(QDir(cacheFolder).filePath(QStringLiteral("transfers.json")));
    // The bodies and partial files of downloads, which only a running job uses.
    const QDir partials(QDir(cacheFolder).filePath(QStringLiteral("Downloads")));
    int removed = 0;
    for (const QFileInfo& entry : partials.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        removed += QFile::remove(entry.filePath()) ? 1 : 0;
    }
    if (removed > 0) {
        TESSRA_LOG_INFO(logger, "reportUnfinishedTransfers",
            QStringLiteral("Removed %1 partial downloads of the last run").arg(removed));
    }
    if (left.isEmpty()) {
        return left;
    }
    TESSRA_LOG_INFO(logger, "reportUnfinishedTransfers",
        QStringLiteral("Not finished in the last run: %1").arg(left.size()));
    if (notify) {
        notify(classic_texts::LocalizedStrings::transferUnfinishedNotifTitle(),
            classic_texts::LocalizedStrings::transferUnfinishedNotifInformative(left.join(QStringLiteral(", "))));
    }
    return left;
}

} // namespace tessra::classic_app
