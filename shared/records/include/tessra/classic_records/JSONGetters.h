#pragma once

#include <tessra/classic_records/JSONDecodeError.h>
#include <tessra/foundation/Value.h>

#include <QString>

#include <vector>

// Typed reads of one value of a JSON object. A value converts only exactly
// (no text to number, no rounding); anything else, an absent key included,
// throws JSONDecodeError::missingValue with the key and the value found (a
// JSON null is a value found).
namespace tessra::classic_records {

// A number with an integral value; a boolean is no integer.
qint64 intValue(const foundation::Dictionary& object, const QString& key);
// true, false, or a number 0 or 1.
bool boolValue(const foundation::Dictionary& object, const QString& key);
// An array whose every element is an object.
std::vector<foundation::Dictionary> dictionaryArrayValue(const foundation::Dictionary& object, const QString& key);

} // namespace tessra::classic_records
