#pragma once

#include <QString>

#include <map>

namespace tessra::device {

// One model of the catalogue: "name", and where known "inch", "year", "info".
using MacModelEntry = std::map<QString, QString>;
// One family's models by exact identifier ("MacBookPro15,2").
using MacModelTable = std::map<QString, MacModelEntry>;

// The family table whose prefix the identifier begins with (longer family
// names are tested first), or nullptr. Each table is built once, on first use,
// and may be read from any thread.
const MacModelTable* macModelTable(const QString& modelIdentifier);

// "name (inch-inch, year, info)" with only the parts present; the name alone
// when there are none.
QString macModelDisplayName(const MacModelEntry& entry);

// The readable name of a model identifier, or the identifier itself when the
// catalogue does not know it.
QString describeMacModel(const QString& modelIdentifier);

} // namespace tessra::device
