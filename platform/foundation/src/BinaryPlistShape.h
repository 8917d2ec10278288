#pragma once

#include <tessra/foundation/Error.h>

#include <QByteArray>

namespace tessra::foundation::detail {

// Checks the object graph of a binary property list without building it: the
// trailer and offset table lie inside the data, every reference names an
// existing object, no container holds itself, nesting stays within maxDepth,
// and shared containers do not expand to more nodes than the data could hold
// as a tree.
Result<void> checkBinaryPlistShape(const QByteArray& data, int maxDepth);

} // namespace tessra::foundation::detail
