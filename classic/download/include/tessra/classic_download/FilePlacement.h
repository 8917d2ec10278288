#pragma once

#include <tessra/foundation/Clock.h>
#include <tessra/foundation/Error.h>

#include <QString>

namespace tessra::classic_download {

// A remote name used as one component of a local path: refused when empty,
// "." or "..", when it holds "/" or NUL, or is longer than 255 bytes in UTF-8.
foundation::Result<void> checkRemoteName(const QString& name);

// The name to place `name` under in `folder`: itself when nothing (file,
// folder or link) is there, else the stem, a blank and the clock's 14-digit
// timestamp, then the extension ("report 20240501093000.pdf",
// "README 20240501093000").
QString freeNameIn(const QString& folder, const QString& name, foundation::Clock& clock = foundation::defaultClock());

// Moves `source` into `folder` under `name` without ever replacing what is
// there (renameat2 with RENAME_NOREPLACE); across file systems it copies into
// a hidden file in the folder first. The placed file gets 0666 less the
// umask. The path placed on, or the system's error (EEXIST when the name was
// taken meanwhile); `source` is left as it was on failure.
foundation::Result<QString> placeFile(const QString& source, const QString& folder, const QString& name);

// Creates the folders of `relativePath` ("A/B/C", components checked like
// remote names) below `base`, keeping those already there; a symbolic link
// or a file on the way is refused (ELOOP, ENOTDIR), never followed.
foundation::Result<void> makeDirectories(const QString& base, const QString& relativePath);

// Whether every "/"-separated component of `relativePath` passes
// checkRemoteName; the first refusal otherwise.
foundation::Result<void> checkRelativePath(const QString& relativePath);

} // namespace tessra::classic_download
