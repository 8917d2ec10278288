#pragma once

#include <tessra/classic_texts/StringsTable.h>

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tessra::classic_texts {

// The program's "Localizable" table, shared by every LocalizedStrings accessor and
// resolved once per process. A program or test may install its own table before
// the first text is read; otherwise the table comes from the program's Qt resources
// under ":/localization/<language>.lproj/Localizable.strings" for the user's
// preferred languages. No table at all is fine: every text then has its default.
class LocalizedBundle {
public:
    // False, and nothing changes, once the shared table has been resolved.
    static bool install(std::shared_ptr<const LocalizedTable> table);

    // The shared table (null when the program carries none); resolved on first call.
    static const LocalizedTable* table();

    // Reads "<language>.lproj/Localizable.strings" under `directory` for the first of
    // `languages` (each tried whole, then by its language part alone) that has a
    // readable table, then "en" and "Base". A malformed file is reported as a
    // warning with its line and skipped.
    static std::optional<StringsTable> loadLocalization(const QString& directory, const QStringList& languages);
};

// The text of `key`: the table's entry when the table has the key (even when empty);
// else `defaultText`; else, when that is empty, the key itself.
QString localizedString(const LocalizedTable* table, const QString& key, const QString& defaultText);

// The built-in default text of a key of the program's text table (Localizable.tsv);
// none for a key the table lacks.
std::optional<QString> builtInText(const QString& key);

} // namespace tessra::classic_texts
