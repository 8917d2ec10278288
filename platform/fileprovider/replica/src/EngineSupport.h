#pragma once

// Small helpers the engine's files share: identifiers made here, the
// failures worth a retry, and file operations on the domain's folder.

#include "tessra/fileprovider_replica/SyncEngine.h"

#include <tessra/fileprovider/Item.h>

#include <QString>

namespace tessra::fileprovider::enginesupport {

bool isLocal(const ItemIdentifier& identifier);
ItemIdentifier newLocalIdentifier();
// The name of a new content file (clean copy or dirty folder).
QString newContentFile();
// A short digest of a folder and a name (in a file name, where the name
// itself may not fit).
QByteArray placeHash(const ItemIdentifier& parent, const QString& filename);
bool isRetryable(const foundation::Error& error);
std::int64_t nowMilliseconds(const foundation::Clock& clock);
// A local copy that cannot be made for want of room says so (ENOSPC for the writer).
SyncEngine::ErrorCode storageCode();
bool makePrivateFolder(const QString& path);
// A private copy of `source` (shared extents where the file system allows),
// so that later writes do not change what is being sent.
bool snapshot(const QString& source, const QString& target);
// rename(2), or copy and remove across file systems.
bool moveFile(const QString& from, const QString& to);
// `to` becomes a second name of `from` (replacing what is there), or a copy
// of it on another file system.
bool linkFile(const QString& from, const QString& to);
// `root/name`, or `root/name N` when that is taken.
QString uniqueFolder(const QString& root, const QString& name);
// The order of SQLite's text comparison (UTF-8 bytes, that is code points) on UTF-16.
bool inCodePointOrder(const QString& a, const QString& b);
bool validName(const QString& name);

} // namespace tessra::fileprovider::enginesupport
