/*
 * Decides whether a text can be used as a mail recipient. The syntax check splits it at the last @
 * and tests the local part and each domain label; the domain check then asks the public suffix
 * list whether the domain lies under a listed suffix. The syntax check has to come first, because
 * the domain is cut out on the strength of it.
 */
#include "tessra/sync_windows/RecipientCheck.h"

#include <QStringList>

#include <cstring>

#include <libpsl.h>

namespace tessra::sync_windows {

namespace {

bool isAtext(QChar character)
{
    // Every non-ASCII character is accepted, so internationalized local parts pass.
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
    // The limit counts UTF-8 bytes, not characters: 32 letters of two bytes each make 64 and are
    // refused.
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
    // Position 0 means an empty local part, -1 no @ at all, and the last position an empty domain.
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
    // Empty parts are kept by split, so a doubled or trailing dot yields an empty label, which
    // isLabel refuses.
    const QStringList labels = domain.split(QLatin1Char('.'));
    for (const QString& label : labels) {
        if (!isLabel(label)) {
            return false;
        }
    }
    return true;
}

bool isRegistrableDomain(const QString& domain)
{
    const QByteArray lowered = domain.toLower().toUtf8();
    const psl_ctx_t* const list = psl_builtin();
    if (list == nullptr || lowered.isEmpty()) {
        return false;
    }
    // Without the star rule, a name missing from the list does not count as a suffix.
    constexpr int listedRules = PSL_TYPE_ANY | PSL_TYPE_NO_STAR_RULE;
    if (psl_is_public_suffix2(list, lowered.constData(), listedRules) != 0) {
        return false;
    }
    // The registrable domain is one label above its suffix; that suffix must
    // come from the list, not from the catch-all rule for unknown names.
    const char* const registrable = psl_registrable_domain(list, lowered.constData());
    if (registrable == nullptr) {
        return false;
    }
    // For mail.example.co.uk the registrable domain is example.co.uk, and the text after its first
    // dot, co.uk, is what must be listed.
    const char* const dot = std::strchr(registrable, '.');
    return dot != nullptr && psl_is_public_suffix2(list, dot + 1, listedRules) != 0;
}

bool isAcceptedRecipient(const QString& text)
{
    return isMailboxSyntax(text) && isRegistrableDomain(text.mid(text.lastIndexOf(QLatin1Char('@')) + 1));
}

} // namespace tessra::sync_windows
