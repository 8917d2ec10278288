#include "tessra/classic_app/UnfinishedTransfers.h"

#include "ClassicLog.h"

#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/classic_util/TransferJournal.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <algorithm>

#include <unistd.h>

namespace tessra::classic_app {

namespace {

// Removes the empty folders of `root`, deepest first, and `root` itself when
// nothing is left in it. Files stay, and so does every folder holding one:
// what the transfer placed, and whatever the user put there since. Links are
// not followed.
int removeEmptyFolders(const QString& root)
{
    QStringList folders;
    QDirIterator walk(root, QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::NoSymLinks,
        QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        folders.append(walk.next());
    }
    std::sort(folders.begin(), folders.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    folders.append(root);
    int removed = 0;
    for (const QString& folder : folders) {
        const QFileInfo info(folder);
        if (info.isDir() && !info.isSymLink() && ::rmdir(QFile::encodeName(folder).constData()) == 0) {
            ++removed;
        }
    }
    return removed;
}

} // namespace

QStringList reportUnfinishedTransfers(
    const QString& cacheFolder, const std::function<void(const QString&, const QString&)>& notify)
{
    const logging::Logger logger = classicLogger(QStringLiteral("UnfinishedTransfers"));
    const classic_util::TransferJournal::Unfinished unfinished
        = classic_util::TransferJournal::shared().open(QDir(cacheFolder).filePath(QStringLiteral("transfers.json")));
    const QStringList& left = unfinished.texts;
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
    for (const QString& folder : unfinished.folders) {
        if (const int emptied = removeEmptyFolders(folder); emptied > 0) {
            TESSRA_LOG_INFO(logger, "reportUnfinishedTransfers",
                QStringLiteral("Removed %1 empty folders of an unfinished download").arg(emptied));
        }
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
