#pragma once

#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/classic_texts/TextFormat.h>

#include <initializer_list>

namespace tessra::classic_texts::detail {

// The lookups behind the generated accessors: table entry, else the built-in text
// (even an empty one), then formatted in the current locale (a faulty entry falls
// back to the built-in text).
QString plainText(const CatalogEntry& entry);
QString formattedText(const CatalogEntry& entry, std::initializer_list<FormatArgument> arguments);

} // namespace tessra::classic_texts::detail
