#pragma once

#include <QIcon>
#include <QString>

namespace tessra::classic_browser {

// The browser's own images ("file", "folder", "thumbnail_placeholder"),
// from its resources.
QIcon browserImage(const QString& name);

} // namespace tessra::classic_browser
