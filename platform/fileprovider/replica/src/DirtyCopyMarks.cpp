#include "DirtyCopyMarks.h"

#include <QFile>

#include <cerrno>

#include <sys/xattr.h>

namespace tessra::fileprovider::dirtycopy {

namespace {

constexpr const char* attribute = "user.tessra.unsaved";

} // namespace

// "<mode in octal, or -> <identifier>"
bool mark(const QString& copy, const Mark& mark)
{
    const QByteArray value = (mark.mode ? QByteArray::number(*mark.mode & 07777, 8) : QByteArray("-")) + ' ' + mark.identifier;
    return ::setxattr(QFile::encodeName(copy).constData(), attribute, value.constData(), std::size_t(value.size()), 0) == 0;
}

bool unmark(const QString& copy)
{
    return ::removexattr(QFile::encodeName(copy).constData(), attribute) == 0 || errno == ENODATA || errno == ENOTSUP
        || errno == ENOENT;
}

std::optional<Mark> markOf(const QString& copy)
{
    char value[1024];
    const ssize_t length = ::getxattr(QFile::encodeName(copy).constData(), attribute, value, sizeof value);
    if (length <= 0)
        return std::nullopt;
    const QByteArray text(value, int(length));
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

} // namespace tessra::fileprovider::dirtycopy
