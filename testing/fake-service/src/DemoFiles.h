#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace tessra::testing::demo_files {

// Small files of real formats for the demo account, made in memory.

// A PNG picture of `width` by `height` pixels: a diagonal blend of two colours.
QByteArray picture(int width, int height, quint32 from, quint32 to);
// A one-page PDF document that shows `line`.
QByteArray document(const QByteArray& line);
// A POSIX tar archive (the service's ".tessrazip") of these entries; a name
// ending in "/" is a folder.
QByteArray archive(const QList<QPair<QString, QByteArray>>& entries);

} // namespace tessra::testing::demo_files
