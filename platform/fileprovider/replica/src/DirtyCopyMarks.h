#pragma once

// A mode or time a program set on a file whose bytes the service has not
// taken, answered before its row is committed: the file's dirty copy holds
// them meanwhile (the time as its own, the mode in a mark), so a kill in
// between loses neither. The mark names the item, so that one left behind
// on bytes that moved to another item is never taken for it.

#include <QByteArray>
#include <QString>

#include <optional>

namespace tessra::fileprovider::dirtycopy {

struct Mark {
    QByteArray identifier;
    std::optional<int> mode; // none: the item shows no mode of its own
};

// False when the copy cannot hold a mark (a file system without user
// attributes, no room): the caller commits at once.
bool mark(const QString& copy, const Mark& mark);
// Takes a mark away, true when none is left (or none could be there).
bool unmark(const QString& copy);
// None when the copy has no mark, or one this program did not write.
std::optional<Mark> markOf(const QString& copy);

// A new file answered before its row is committed: its copy names the item
// and its folder (the copy's own name and folder give the rest), so that a
// start after a kill makes the row again.
struct Creation {
    QByteArray identifier;
    QByteArray parent;
};
bool markCreated(const QString& copy, const Creation& creation);
bool unmarkCreated(const QString& copy);
std::optional<Creation> creationOf(const QString& copy);

} // namespace tessra::fileprovider::dirtycopy
