#pragma once

#include <tessra/fileprovider/Identifiers.h>
#include <tessra/foundation/Error.h>

#include <QString>

namespace tessra::file_provider {

// A failure of a request about one item as the system is answered, and the
// tag its log line carries.
struct MappedError {
    foundation::Error error;
    QString tag;
};

// In this order: the service's 404 is no such item (naming the item), its
// 401 not authenticated (-1000); any other answer of the service "server
// unreachable" (-1004), and so is every other failure (tag "unknown"), so
// that a network fault never makes the system drop the item.
MappedError mapLookupError(const foundation::Error& error, const fileprovider::ItemIdentifier& identifier);

} // namespace tessra::file_provider
