/*
 * Builds the error for a record field that cannot be read, with the enum's number as the error
 * code and a text that names record and key.
 */
#include "tessra/common/EntryError.h"

namespace tessra::common {

foundation::Error entryError(EntryErrorCode code, const QString& record, const QString& key)
{
    QString description;
    // With no default, a compiler can warn when a new code lacks its text.
    switch (code) {
    case EntryErrorCode::missingIdentifier: description = QStringLiteral("The %1 has no identifier \"%2\".").arg(record, key); break;
    case EntryErrorCode::missingField: description = QStringLiteral("The %1 has no \"%2\".").arg(record, key); break;
    case EntryErrorCode::wrongType: description = QStringLiteral("The %1's \"%2\" has the wrong type.").arg(record, key); break;
    case EntryErrorCode::unknownValue: description = QStringLiteral("The %1's \"%2\" is not a known value.").arg(record, key); break;
    }
    return foundation::Error::withDescription(entryErrorDomain, static_cast<qint64>(code), description);
}

} // namespace tessra::common
