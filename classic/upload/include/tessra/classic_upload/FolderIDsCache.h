#pragma once

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace tessra::classic_upload {

// Paths are one key when their NFC forms are equal, and are ordered by the
// Unicode scalar values of those forms (byte order for ASCII).
struct ScalarOrder {
    bool operator()(const QString& left, const QString& right) const;
};
QString pathKey(const QString& path);

// The table of one folder upload: the path of each local folder of the tree
// to the identifier of its remote folder; the empty string stands for a
// folder whose identifier the job does not have (yet). Every operation holds
// the lock for its whole work; answers are copies.
class FolderIDsCache {
public:
    explicit FolderIDsCache(std::shared_ptr<std::recursive_mutex> mutex = std::make_shared<std::recursive_mutex>());
    FolderIDsCache(const FolderIDsCache&) = delete;
    FolderIDsCache& operator=(const FolderIDsCache&) = delete;

    std::optional<QString> get(const QString& path) const;
    void set(const QString& path, const QString& folderID);
    void reset();
    // Every key (in NFC), ascending: a folder comes before everything inside it.
    QStringList paths() const;

private:
    class Locked;
    const std::shared_ptr<std::recursive_mutex> mutex_;
    std::map<QString, QString, ScalarOrder> folderIDs_;
};

} // namespace tessra::classic_upload
