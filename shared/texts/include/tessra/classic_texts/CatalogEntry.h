#pragma once

#include <tessra/classic_texts/TextFormat.h>

#include <QString>

#include <initializer_list>

namespace tessra::classic_texts {

// One text of a generated table of localized texts.
struct CatalogEntry {
    const char* key;
    const char* defaultText; // UTF-8
    bool isFormat;
};

namespace detail {

// The lookups behind the generated accessors of every program's table: the
// shared table's entry, else the default, else the key, then formatted in the
// current locale (a faulty entry falls back to the default).
QString plainText(const CatalogEntry& entry);
QString formattedText(const CatalogEntry& entry, std::initializer_list<FormatArgument> arguments);

} // namespace detail
} // namespace tessra::classic_texts
