/*
 * Keeps two small text records in extended attributes of a dirty copy, one for a mode set on it
 * and one for its creation. Both go through the same three helpers, which write, read and remove
 * an attribute by path. The readers check the form of what they find and give none for anything
 * else, so callers needn't tell a missing record from a malformed one.
 */
#include "DirtyCopyMarks.h"

#include <QFile>

#include <cerrno>

#include <sys/xattr.h>

namespace tessra::fileprovider::dirtycopy {

namespace {

constexpr const char* attribute = "user.tessra.unsaved";
constexpr const char* createdAttribute = "user.tessra.created";

bool writeAttribute(const QString& copy, const char* name, const QByteArray& value)
{
    // Flags of 0 create the attribute or replace it, so marking a copy again overwrites the
    // earlier value.
    return ::setxattr(QFile::encodeName(copy).constData(), name, value.constData(), std::size_t(value.size()), 0) == 0;
}

// None when the copy has no such attribute (or one too long to be ours).
std::optional<QByteArray> readAttribute(const QString& copy, const char* name)
{
    char value[2048];
    const ssize_t length = ::getxattr(QFile::encodeName(copy).constData(), name, value, sizeof value);
    // A value over 2048 bytes fails with ERANGE and an empty one gives 0; both read as none.
    if (length <= 0)
        return std::nullopt;
    return QByteArray(value, int(length));
}

bool removeAttribute(const QString& copy, const char* name)
{
    return ::removexattr(QFile::encodeName(copy).constData(), name) == 0 || errno == ENODATA || errno == ENOTSUP
        || errno == ENOENT;
}

} // namespace

// "<mode in octal, or -> <identifier>"
bool mark(const QString& copy, const Mark& mark)
{
    // Mode 0100644 for item "a b" is stored as "644 a b": the mask drops the file type bits.
    return writeAttribute(
        copy, attribute, (mark.mode ? QByteArray::number(*mark.mode & 07777, 8) : QByteArray("-")) + ' ' + mark.identifier);
}

bool unmark(const QString& copy)
{
    return removeAttribute(copy, attribute);
}

std::optional<Mark> markOf(const QString& copy)
{
    const auto read = readAttribute(copy, attribute);
    if (!read)
        return std::nullopt;
    const QByteArray& text = *read;
    // The mode part holds no space, so the first one ends it and the identifier may contain more.
    const int space = text.indexOf(' ');
    if (space <= 0 || space + 1 >= text.size())
        return std::nullopt;
    Mark mark;
    mark.identifier = text.mid(space + 1);
    const QByteArray mode = text.left(space);
    if (mode != "-") {
        bool ok = false;
        const int bits = mode.toInt(&ok, 8);
        if (!ok || bits < 0 || bits > 07777)
            return std::nullopt;
        mark.mode = bits;
    }
    return mark;
}

// "<identifier>\n<parent's identifier>"
bool markCreated(const QString& copy, const Creation& creation)
{
    // creationOf splits at the first newline, so one inside the identifier would move its end into
    // the parent.
    if (creation.identifier.isEmpty() || creation.parent.isEmpty() || creation.identifier.contains('\n'))
        return false;
    return writeAttribute(copy, createdAttribute, creation.identifier + '\n' + creation.parent);
}

bool unmarkCreated(const QString& copy)
{
    return removeAttribute(copy, createdAttribute);
}

std::optional<Creation> creationOf(const QString& copy)
{
    const auto read = readAttribute(copy, createdAttribute);
    if (!read)
        return std::nullopt;
    const QByteArray& text = *read;
    const int end = text.indexOf('\n');
    if (end <= 0 || end + 1 >= text.size())
        return std::nullopt;
    return Creation { text.left(end), text.mid(end + 1) };
}

} // namespace tessra::fileprovider::dirtycopy
