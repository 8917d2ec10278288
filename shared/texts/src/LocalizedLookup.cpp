#include <tessra/classic_texts/CatalogEntry.h>

#include <tessra/classic_texts/LocalizedBundle.h>

#include <QLocale>

namespace tessra::classic_texts::detail {

namespace {

QString lookUpAndFormat(const CatalogEntry& entry, std::span<const FormatArgument> arguments)
{
    const QString key = QString::fromUtf8(entry.key);
    const QString defaultText = QString::fromUtf8(entry.defaultText);
    // The built-in catalog is the program's own English table, so an empty
    // built-in text is an empty entry, never a key to show users.
    const LocalizedTable* table = LocalizedBundle::table();
    const QString text = table ? table->entry(key).value_or(defaultText) : defaultText;
    return formatWithFallback(text, defaultText.isEmpty() ? key : defaultText, arguments, QLocale());
}

} // namespace

QString plainText(const CatalogEntry& entry)
{
    return lookUpAndFormat(entry, {});
}

QString formattedText(const CatalogEntry& entry, std::initializer_list<FormatArgument> arguments)
{
    return lookUpAndFormat(entry, std::span(arguments.begin(), arguments.size()));
}

} // namespace tessra::classic_texts::detail
