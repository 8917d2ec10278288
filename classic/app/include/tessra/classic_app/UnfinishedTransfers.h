#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace tessra::classic_app {

// At start, before any transfer: what the last run left unfinished (a kill,
// a crash, a power cut). Opens this run's transfer journal in `cacheFolder`,
// removes the partial downloads under its "Downloads" folder (no job
// resumes across a restart) and the empty folders left in the folders that
// unfinished downloads made, and, when something was left, tells the user
// once through `notify` (title, text). Returns the transfers' texts.
QStringList reportUnfinishedTransfers(
    const QString& cacheFolder, const std::function<void(const QString&, const QString&)>& notify);

} // namespace tessra::classic_app
