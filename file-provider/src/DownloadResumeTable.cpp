/*
 * Keeps, for each item identifier, what a broken-off download needs to continue, and owns the
 * partial file that the entry names. The file is deleted when another file replaces it, when its
 * contents turn out to be of another version, or when the table is destroyed; a successful take()
 * passes it to the caller instead.
 */
#include "tessra/file_provider/DownloadResumeTable.h"

#include <QFile>

namespace tessra::file_provider {

DownloadResumeTable::~DownloadResumeTable()
{
    for (const DownloadResume& resume : std::as_const(m_entries)) {
        QFile::remove(resume.data.file);
    }
}

void DownloadResumeTable::store(const QString& identifier, DownloadResume resume)
{
    std::optional<QString> replaced;
    {
        const std::lock_guard lock(m_lock);
        const auto found = m_entries.constFind(identifier);
        // The new entry may name the same file, and deleting that would lose the bytes it counts
        // on.
        if (found != m_entries.cend() && found->data.file != resume.data.file) {
            replaced = found->data.file;
        }
        m_entries.insert(identifier, std::move(resume));
    }
    if (replaced) {
        QFile::remove(*replaced);
    }
}

std::optional<DownloadResume> DownloadResumeTable::take(const QString& identifier, const QByteArray& contentVersion)
{
    std::optional<DownloadResume> entry;
    {
        const std::lock_guard lock(m_lock);
        const auto found = m_entries.find(identifier);
        if (found == m_entries.end()) {
            return std::nullopt;
        }
        // The entry leaves the table whatever the version check says, so a second take() finds
        // nothing.
        entry = std::move(*found);
        m_entries.erase(found);
    }
    if (entry->contentVersion != contentVersion) {
        // Bytes of other contents must not be continued.
        QFile::remove(entry->data.file);
        return std::nullopt;
    }
    return entry;
}

bool DownloadResumeTable::contains(const QString& identifier) const
{
    const std::lock_guard lock(m_lock);
    return m_entries.contains(identifier);
}

} // namespace tessra::file_provider
