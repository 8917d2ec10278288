#pragma once

#include <QString>

#include <optional>
#include <vector>

// How the records of the classic client are written here:
// - A record is a value type; copying it copies its nested records, so a
//   record never shares anything mutable with its source.
// - `initWithDictionary:` is the static `fromDictionary(dictionary)`; an absent
//   dictionary is std::nullopt. It returns the record, or std::optional of it
//   where a record may refuse to be built.
// - Fields are public members under the record's own names; absent is
//   std::nullopt, booleans are plain bool.
// - `description()` gives the debugging text; equality is `isEqual(other)`,
//   only on the records that define it (it is not an equivalence relation).
namespace tessra::classic_records {

// The description parts that records share.
class QRVObject {
public:
    // Empty for an absent or empty list; otherwise "\n<name>={\n", one
    // "\t<description>\n" per element, then "\t} ".
    template <class Record>
    static QString descriptionWithArray(const std::optional<std::vector<Record>>& list, const QString& name)
    {
        if (!list || list->empty()) {
            return QString();
        }
        QString text = QStringLiteral("\n%1={\n").arg(name);
        for (const Record& element : *list) {
            text += QStringLiteral("\t") + element.description() + QStringLiteral("\n");
        }
        return text + QStringLiteral("\t} ");
    }

    // Empty for an absent object; otherwise "\n<name>={\n  <description>\n}".
    template <class Record>
    static QString descriptionWithExtraObject(const std::optional<Record>& object, const QString& name)
    {
        if (!object) {
            return QString();
        }
        return QStringLiteral("\n%1={\n  %2\n}").arg(name, object->description());
    }
};

} // namespace tessra::classic_records
