#include "tessra/sync_windows/RecipientCheck.h"

#include <QStringList>

namespace tessra::sync_windows {

namespace {

bool isAtext(QChar character)
{
    if (character.unicode() >= 0x80) {
        return true;
    }
    if (character.isLetterOrNumber()) {
        return true;
    }
    static const QString specials = QStringLiteral("!#$%&'*+/=?^_`{|}~-");
    return specials.contains(character);
}

bool isDotAtom(const QString& text)
{
    if (text.isEmpty() || text.startsWith(QLatin1Char('.')) || text.endsWith(QLatin1Char('.'))
        || text.contains(QStringLiteral(".."))) {
        return false;
    }
    for (const QChar character : text) {
        if (character != QLatin1Char('.') && !isAtext(character)) {
            return false;
        }
    }
    return true;
}

bool isLabel(const QString& label)
{
    if (label.isEmpty() || label.toUtf8().size() > 63 || label.startsWith(QLatin1Char('-'))
        || label.endsWith(QLatin1Char('-'))) {
        return false;
    }
    for (const QChar character : label) {
        const bool ascii = character.unicode() < 0x80;
        if (ascii && !(character.isLetterOrNumber() || character == QLatin1Char('-'))) {
            return false;
        }
        if (!ascii && (character.isSpace() || character.category() == QChar::Other_Control)) {
            return false;
        }
    }
    return true;
}

} // namespace

bool isMailboxSyntax(const QString& text)
{
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
    if (at <= 0 || at == text.size() - 1) {
        return false;
    }
    const QString local = text.left(at);
    const QString domain = text.mid(at + 1);
    if (local.toUtf8().size() > 64 || domain.toUtf8().size() > 253 || domain.startsWith(QLatin1Char('['))) {
        return false;
    }
    if (!isDotAtom(local)) {
        return false;
    }
    const QStringList labels = domain.split(QLatin1Char('.'));
    for (const QString& label : labels) {
        if (!isLabel(label)) {
            return false;
        }
    }
    return true;
}

bool isAcceptedRecipient(const QString& text)
{
    return isMailboxSyntax(text);
}

} // namespace tessra::sync_windows
