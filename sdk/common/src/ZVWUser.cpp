/*
 * Decodes a user and a user's storage space from JSON dictionaries through a RecordReader,
 * returning either the filled value or an error.
 */
#include "tessra/common/ZVWUser.h"

#include "RecordReader.h"

#include "tessra/common/EntryError.h"

namespace tessra::common {

foundation::Result<ZVWUser> ZVWUser::decode(const foundation::Dictionary& json)
{
    RecordReader reader(json, QStringLiteral("user"));
    ZVWUser user;
    user.id = reader.integer(QStringLiteral("id"));
    // The texts fall back to empty strings when absent; id has no such fallback.
    user.login = reader.optionalString(QStringLiteral("login")).value_or(QString());
    user.name = reader.optionalString(QStringLiteral("name")).value_or(QString());
    user.role = reader.optionalString(QStringLiteral("role")).value_or(QString());
    // The reader is asked for a failure once, after all the reads, so a partly filled user is not
    // returned.
    if (reader.failure()) {
        return *reader.failure();
    }
    return user;
}

foundation::Result<ZVWUserSpace> ZVWUserSpace::decode(const foundation::Dictionary& json)
{
    RecordReader reader(json, QStringLiteral("user"));
    ZVWUserSpace space;
    // An absent number reads as 0, so callers cannot tell it from a real 0; negative numbers are
    // refused below.
    space.amount = reader.optionalInteger(QStringLiteral("space_amount")).value_or(0);
    space.used = reader.optionalInteger(QStringLiteral("space_used")).value_or(0);
    if (reader.failure()) {
        return *reader.failure();
    }
    if (space.amount < 0) {
        return entryError(EntryErrorCode::unknownValue, QStringLiteral("user"), QStringLiteral("space_amount"));
    }
    if (space.used < 0) {
        return entryError(EntryErrorCode::unknownValue, QStringLiteral("user"), QStringLiteral("space_used"));
    }
    return space;
}

} // namespace tessra::common
