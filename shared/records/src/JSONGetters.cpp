/*
 * Strict readers for required dictionary entries: each returns the converted value or throws
 * JSONDecodeError::missingValue through one shared helper. Nothing is defaulted or skipped.
 */
#include "tessra/classic_records/JSONGetters.h"

#include <cmath>
#include <limits>

namespace tessra::classic_records {

using foundation::Dictionary;
using foundation::Value;

namespace {

[[noreturn]] void missing(const QString& key, const Value* found)
{
    // An absent key and a wrongly typed value raise the same error; only the latter carries the
    // value found.
    throw JSONDecodeError::missingValue(key, found != nullptr ? std::optional(*found) : std::nullopt);
}

} // namespace

qint64 intValue(const Dictionary& object, const QString& key)
{
    const Value* found = object.find(key);
    const foundation::Number* number = found != nullptr ? found->asNumber() : nullptr;
    // A boolean is also a Number here, so it is refused explicitly; true must not read as 1.
    if (number == nullptr || number->isBoolean()) {
        missing(key, found);
    }
    if (number->isInteger()) {
        return number->toInt64();
    }
    // Floating-point numbers pass when whole: 3.0 yields 3, while 3.5, infinity and NaN throw.
    const double real = number->toDouble();
    // Integral and inside the 64-bit range (2^63 itself is outside).
    if (std::isfinite(real) && real == std::floor(real) && real >= -9223372036854775808.0
        && real < 9223372036854775808.0) {
        return static_cast<qint64>(real);
    }
    missing(key, found);
}

bool boolValue(const Dictionary& object, const QString& key)
{
    const Value* found = object.find(key);
    const foundation::Number* number = found != nullptr ? found->asNumber() : nullptr;
    // Numeric 0 and 1 count as booleans; 2 or 0.5 throws.
    if (number != nullptr && (number->isBoolean() || number->toDouble() == 0.0 || number->toDouble() == 1.0)) {
        return number->toBool();
    }
    missing(key, found);
}

std::vector<Dictionary> dictionaryArrayValue(const Dictionary& object, const QString& key)
{
    const Value* found = object.find(key);
    const foundation::Array* array = found != nullptr ? found->asArray() : nullptr;
    if (array == nullptr) {
        missing(key, found);
    }
    std::vector<Dictionary> objects;
    objects.reserve(static_cast<std::size_t>(array->size()));
    for (const Value& element : *array) {
        // One non-dictionary element rejects the whole array, and the error carries that array.
        if (element.asDictionary() == nullptr) {
            missing(key, found);
        }
        objects.push_back(*element.asDictionary());
    }
    return objects;
}

} // namespace tessra::classic_records
