#pragma once

#include <tessra/foundation/Error.h>

#include <QString>

namespace tessra::common {

// A service record that cannot become an entry. The description names the
// record and the key, never a value (values may be secrets or user data).
inline const QString entryErrorDomain = QStringLiteral("Common.EntryError");
enum class EntryErrorCode { missingIdentifier = 1, missingField = 2, wrongType = 3, unknownValue = 4 };

foundation::Error entryError(EntryErrorCode code, const QString& record, const QString& key);

} // namespace tessra::common
