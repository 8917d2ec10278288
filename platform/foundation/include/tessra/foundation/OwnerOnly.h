#pragma once

#include <QString>

// Files that hold what the user signed in as, what they opened and where it
// went (settings, logs, hand-over files) are readable by their owner alone.
namespace tessra::foundation::OwnerOnly {

// Makes `path` and any missing folder above it with mode 0700, and narrows
// `path` itself to 0700 when it already exists with a wider mode (a folder
// made by an earlier version). False when the folder cannot be had.
bool makeFolder(const QString& path);

// Narrows an existing regular file to 0600 when it is wider; a missing file
// is no failure. A link is never followed.
bool restrictFile(const QString& path);

} // namespace tessra::foundation::OwnerOnly
