/*
 * Builds the error thrown when JSON does not have the expected shape. Both factories feed one
 * constructor, which composes the message once.
 */
#include "tessra/classic_records/JSONDecodeError.h"

namespace tessra::classic_records {

// The message reads key_ because the parameter has been moved from by then.
JSONDecodeError::JSONDecodeError(Kind kind, QString key, std::optional<foundation::Value> value)
    : kind_(kind)
    , key_(std::move(key))
    , value_(std::move(value))
{
    // Only the shape is named: the value may carry user data.
    what_ = kind_ == Kind::invalidFormat ? QByteArrayLiteral("JSONDecodeError.invalidFormat")
                                         : QStringLiteral("JSONDecodeError.missingValue(key: %1)").arg(key_).toUtf8();
}

JSONDecodeError JSONDecodeError::invalidFormat(foundation::Value json)
{
    // No key applies here, so a null string fills the slot.
    return JSONDecodeError(Kind::invalidFormat, QString(), std::move(json));
}

JSONDecodeError JSONDecodeError::missingValue(QString key, std::optional<foundation::Value> actualValue)
{
    return JSONDecodeError(Kind::missingValue, std::move(key), std::move(actualValue));
}

} // namespace tessra::classic_records
