#pragma once

#include <QString>

#include <functional>
#include <set>

namespace tessra::fileprovider {

// Whether Linux can hold `name` as one file name: not empty, not "." or
// "..", no "/" or NUL, at most 255 bytes.
bool isValidLocalName(const QString& name);

// The name the local tree shows for a service name: the name itself when it
// is valid and not `taken` in its folder; else a name made from it and the
// item's identifier, the same every time for the same item.
QString localNameFor(const QString& filename, const QString& identifier, const std::set<QString>& taken);
// The same, asking `isTaken` about each candidate (an indexed look-up
// rather than a set of every sibling).
QString localNameFor(const QString& filename, const QString& identifier, const std::function<bool(const QString&)>& isTaken);

} // namespace tessra::fileprovider
