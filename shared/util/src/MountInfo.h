#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tessra::classic_util::detail {

// The mount source of the mount with `mountId` in a /proc/<pid>/mountinfo text
// (octal escapes such as \040 decoded); absent when no line has that id.
std::optional<QString> mountSource(const QByteArray& mountInfo, quint64 mountId);

} // namespace tessra::classic_util::detail
