#pragma once

#include <tessra/network/TransferRequest.h>

#include <QByteArray>
#include <QHash>
#include <QString>

#include <mutex>
#include <optional>

namespace tessra::file_provider {

// Where an interrupted download of one item stands: the partial file with
// its bytes and ETag, and the item's content version it belongs to.
struct DownloadResume {
    network::ResumeData data;
    QByteArray contentVersion;
};

// The interrupted downloads by item identifier, in memory only, under one
// lock of their own. An entry's partial file belongs to the table: it is
// removed with the entry unless it was taken.
class DownloadResumeTable {
public:
    DownloadResumeTable() = default;
    ~DownloadResumeTable();
    DownloadResumeTable(const DownloadResumeTable&) = delete;
    DownloadResumeTable& operator=(const DownloadResumeTable&) = delete;

    // Replaces the item's entry (and removes the old partial file).
    void store(const QString& identifier, DownloadResume resume);
    // The entry, which leaves the table with its file now the caller's;
    // none when there is none for that content version (an entry of
    // another version is dropped).
    std::optional<DownloadResume> take(const QString& identifier, const QByteArray& contentVersion);
    bool contains(const QString& identifier) const;

private:
    mutable std::mutex m_lock;
    QHash<QString, DownloadResume> m_entries;
};

} // namespace tessra::file_provider
