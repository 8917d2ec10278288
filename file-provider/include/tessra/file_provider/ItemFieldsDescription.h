#pragma once

#include <tessra/fileprovider/ItemFields.h>

#include <QString>

namespace tessra::file_provider {

// "[.filename, .parentItemIdentifier]": the fields of the set in the order of
// their bits; bits of no known field are left out, so an empty set is "[]".
QString describe(fileprovider::ItemFields fields);

} // namespace tessra::file_provider
