#include "tessra/common/ZVWUser.h"

#include "RecordReader.h"

namespace tessra::common {

foundation::Result<ZVWUser> ZVWUser::decode(const foundation::Dictionary& json)
{
    RecordReader reader(json, QStringLiteral("user"));
    ZVWUser user;
    user.id = reader.integer(QStringLiteral("id"));
    user.login = reader.optionalString(QStringLiteral("login")).value_or(QString());
    user.name = reader.optionalString(QStringLiteral("name")).value_or(QString());
    user.role = reader.optionalString(QStringLiteral("role")).value_or(QString());
    if (reader.failure()) {
        return *reader.failure();
    }
    return user;
}

} // namespace tessra::common
