/*
 * Turns an item's filename into a name that can stand in a local folder. A valid, free filename is
 * kept as it is; any other is cleaned, cut to fit and marked with part of a hash of the
 * identifier, so the same item gets the same candidates each time.
 */
#include "tessra/fileprovider_replica/LocalNames.h"

#include <QCryptographicHash>

namespace tessra::fileprovider {

namespace {

constexpr int maximumBytes = 255;

// The longest prefix of `text` that fits in `bytes` bytes of UTF-8.
QString truncated(const QString& text, int bytes)
{
    QString result;
    for (const QChar* it = text.constBegin(); it != text.constEnd(); ++it) {
        // A surrogate pair is taken whole, so a cut never leaves half a character.
        const int width = it->isHighSurrogate() && it + 1 != text.constEnd() ? 2 : 1;
        const QString next = result + QString(it, width);
        if (next.toUtf8().size() > bytes)
            break;
        result = next;
        it += width - 1;
    }
    return result;
}

} // namespace

bool isValidLocalName(const QString& name)
{
    // The limit counts UTF-8 bytes, not characters: 128 two-byte letters make 256 and are refused.
    return !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..") && !name.contains(u'/')
        && !name.contains(QChar(u'\0')) && name.toUtf8().size() <= maximumBytes;
}

QString localNameFor(const QString& filename, const QString& identifier, const std::set<QString>& taken)
{
    return localNameFor(filename, identifier, [&taken](const QString& name) { return taken.count(name) != 0; });
}

QString localNameFor(const QString& filename, const QString& identifier, const std::function<bool(const QString&)>& isTaken)
{
    if (isValidLocalName(filename) && !isTaken(filename))
        return filename;
    QString base = filename;
    base.replace(u'/', u'_');
    base.replace(QChar(u'\0'), u'_');
    if (base.isEmpty() || base == QStringLiteral(".") || base == QStringLiteral(".."))
        base.prepend(u'_');
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(identifier.toUtf8(), QCryptographicHash::Sha1).toHex());
    // The mark goes before the extension, so that the type still shows.
    const qsizetype dot = base.lastIndexOf(u'.');
    // A dot in first place starts no extension: ".profile" is all stem.
    QString extension = dot > 0 ? base.mid(dot) : QString();
    if (extension.toUtf8().size() > 32)
        extension.clear();
    QString stem = extension.isEmpty() ? base : base.left(dot);
    // A taken candidate gets a longer mark, from 8 up to all 40 hex digits.
    for (int length = 8; length <= digest.size(); length += 8) {
        const QString mark = QStringLiteral(" ~") + digest.left(length);
        // With ".txt" and 8 digits, 255 - 10 - 4 leaves 241 bytes for the stem.
        const int room = maximumBytes - int(mark.toUtf8().size()) - int(extension.toUtf8().size());
        const QString candidate = truncated(stem, room) + mark + extension;
        if (!isTaken(candidate))
            return candidate;
    }
    return QStringLiteral("~") + digest;
}

} // namespace tessra::fileprovider
