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

// The user's storage quota as "/users/me" gives it, in bytes; a limit of 0
// is none.
struct ZVWUserSpace {
    std::int64_t amount = 0;
    std::int64_t used = 0;

    // Fails with an EntryError when "space_amount" or "space_used" is
    // mistyped or negative; a missing one is 0.
    static foundation::Result<ZVWUserSpace> decode(const foundation::Dictionary& json);
};

} // namespace tessra::common
