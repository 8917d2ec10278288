/*
 * Finds the text for a catalog entry and formats it; both public functions go through
 * lookUpAndFormat(), plainText() with no arguments.
 */
#include <tessra/classic_texts/CatalogEntry.h>

#include <tessra/classic_texts/LocalizedBundle.h>

#include <QLocale>

namespace tessra::classic_texts::detail {

namespace {

QString lookUpAndFormat(const CatalogEntry& entry, std::span<const FormatArgument> arguments)
{
    const QString key = QString::fromUtf8(entry.key);
    const QString defaultText = QString::fromUtf8(entry.defaultText);
    // Every accessor's key has a built-in text, even an empty one: never the key.
    const LocalizedTable* table = LocalizedBundle::table();
    const std::optional<QString> translated = table ? table->entry(key) : std::nullopt;
    // The built-in text is passed twice: as the text itself when the table has none, and as the
    // fallback if the translated one cannot be formatted.
    return formatWithFallback(translated.value_or(defaultText), defaultText, arguments, QLocale());
}

} // namespace

QString plainText(const CatalogEntry& entry)
{
    return lookUpAndFormat(entry, {});
}

QString formattedText(const CatalogEntry& entry, std::initializer_list<FormatArgument> arguments)
{
    // The span only borrows the caller's list, which lives until this call returns.
    return lookUpAndFormat(entry, std::span(arguments.begin(), arguments.size()));
}

} // namespace tessra::classic_texts::detail
