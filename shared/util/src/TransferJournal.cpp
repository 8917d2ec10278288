/*
 * Keeps a small JSON file of work that has begun but not ended, so that a later run can learn what
 * was left unfinished. open() reads the entries of the earlier run, then starts an empty journal
 * at that path. The other methods change the map of open entries and rewrite the whole file after
 * a change. Until open() has set a path they do nothing, and one mutex covers both the map and the
 * file.
 */
#include "tessra/classic_util/TransferJournal.h"

#include <tessra/foundation/OwnerOnly.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace tessra::classic_util {

TransferJournal& TransferJournal::shared()
{
    // Never deleted, so it stays usable while other static objects are destroyed at exit.
    static TransferJournal* journal = new TransferJournal;
    return *journal;
}

TransferJournal::Unfinished TransferJournal::open(const QString& path)
{
    const std::lock_guard lock(mutex_);
    Unfinished left;
    QFile file(path);
    // A file of this program's, small: anything larger is no journal of ours.
    if (file.open(QIODevice::ReadOnly) && file.size() < 1024 * 1024) {
        for (const QJsonValue& entry : QJsonDocument::fromJson(file.readAll()).array()) {
            // An entry is an object; an earlier run wrote the text alone.
            const QString text = entry.isObject() ? entry.toObject().value(QStringLiteral("text")).toString()
                                                  : entry.toString();
            if (!text.isEmpty() && !left.texts.contains(text)) {
                left.texts.append(text);
            }
            // For an entry that is plain text, toObject() gives an empty object, so this loop adds
            // nothing.
            for (const QJsonValue& folder : entry.toObject().value(QStringLiteral("folders")).toArray()) {
                // Relative and empty paths are dropped; they would depend on the current folder of
                // this run.
                if (const QString made = folder.toString(); QFileInfo(made).isAbsolute()) {
                    left.folders.append(made);
                }
            }
        }
    }
    path_ = path;
    open_.clear();
    // Replaces the old file with an empty array, so the entries must have been read before this.
    // From here on the returned value is the only record of them.
    writeLocked();
    return left;
}

void TransferJournal::began(const QString& key, const QString& text)
{
    const std::lock_guard lock(mutex_);
    if (path_.isEmpty()) {
        return;
    }
    // A key that is already open starts afresh, and its recorded folders are dropped.
    open_[key] = Entry { text, {} };
    writeLocked();
}

void TransferJournal::madeFolder(const QString& key, const QString& path)
{
    const std::lock_guard lock(mutex_);
    const auto found = open_.find(key);
    if (path_.isEmpty() || found == open_.end() || found->second.folders.contains(path)) {
        return;
    }
    found->second.folders.append(path);
    writeLocked();
}

void TransferJournal::ended(const QString& key)
{
    const std::lock_guard lock(mutex_);
    if (path_.isEmpty() || open_.erase(key) == 0) {
        return;
    }
    writeLocked();
}

void TransferJournal::endedAll(const QString& prefix)
{
    const std::lock_guard lock(mutex_);
    if (path_.isEmpty()) {
        return;
    }
    bool changed = false;
    for (auto it = open_.begin(); it != open_.end();) {
        // An empty prefix matches every key.
        if (it->first.startsWith(prefix)) {
            it = open_.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    if (changed) {
        writeLocked();
    }
}

// Takes no lock itself: the caller must hold mutex_ and have a non-empty path_.
void TransferJournal::writeLocked()
{
    QJsonArray texts;
    for (const auto& [key, entry] : open_) {
        QJsonObject written { { QStringLiteral("text"), entry.text } };
        if (!entry.folders.isEmpty()) {
            written.insert(QStringLiteral("folders"), QJsonArray::fromStringList(entry.folders));
        }
        texts.append(written);
    }
    foundation::OwnerOnly::makeFolder(QFileInfo(path_).path());
    // QSaveFile writes to a temporary file and puts it in place on commit, so an interrupted write
    // leaves the previous journal whole.
    QSaveFile file(path_);
    if (file.open(QIODevice::WriteOnly)) {
        // Set before the content is written, so the texts go into a file only the owner can open.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(QJsonDocument(texts).toJson(QJsonDocument::Compact));
        file.commit();
    }
}

} // namespace tessra::classic_util
