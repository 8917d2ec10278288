#pragma once

#include <tessra/foundation/Error.h>
#include <tessra/foundation/Value.h>

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

namespace tessra::fileprovider {

// What the extension reports of an item in its user info travels back with
// the item (in the changes and listings the engine asks of it), kept in the
// item's attributes under a name that is no extended attribute.
inline const QString userInfoAttribute = QStringLiteral("userInfo");

// The user info as stored: its keys but "linkable" (which is shown as an
// extended attribute of its own); none when nothing else is said.
std::optional<QByteArray> storedUserInfo(const foundation::Dictionary& userInfo);
// What storedUserInfo made, read back (empty for nothing or unreadable text).
foundation::Dictionary userInfoOf(const QMap<QString, QByteArray>& attributes);

} // namespace tessra::fileprovider
