#pragma once

#include <tessra/foundation/Error.h>
#include <tessra/foundation/Value.h>

#include <QString>

#include <cstdint>

namespace tessra::common {

// The signed-in user as the host stores it in the shared defaults (the
// "/users/me" object of docs/service-api.md), as far as the extension reads it.
struct ZVWUser {
    std::int64_t id = 0;
    QString login;
    QString name;
    QString role; // "owner", "admin", "member", "partner" or "visitor"

    bool isVisitor() const { return role == QLatin1String("visitor"); }

    // Fails with an EntryError when "id" is missing or mistyped, or a text
    // field is mistyped; "login", "name" and "role" may be missing.
    static foundation::Result<ZVWUser> decode(const foundation::Dictionary& json);
};

} // namespace tessra::common
