#pragma once

#include "HttpEndpoint.h"
#include "tessra/testing/FakeDirectory.h"
#include "tessra/testing/FileContents.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QUrl>

#include <chrono>

class QTcpSocket;

namespace tessra::testing {

// The contents of downloadable files: the download address and digest
// answers of the API, and the presigned content route
// "GET /storage/files/{id}?signature=…" with Range, If-Range and faults.
class FileStore {
public:
    explicit FileStore(FakeDirectory& directory);

    static bool handles(const QString& path);

    // False when the local file cannot be read.
    bool setContent(const QString& itemId, FileContent content);
    // The item's own contents serve again (its contents were replaced).
    void dropContent(const QString& itemId) { m_files.remove(itemId); }
    bool hasContent(const QString& itemId) const { return m_files.contains(itemId); }
    void setFault(const QString& itemId, ContentFault fault);
    // The fault of every file that has none of its own.
    void setFaultOfEveryFile(std::optional<ContentFault> fault) { m_everyFileFault = fault; }
    void setURLLifetime(std::chrono::seconds lifetime) { m_lifetime = lifetime; }
    void expireURLs();
    std::optional<QByteArray> etag(const QString& itemId) const;

    // A new signed content address of the item (no check of the caller).
    QUrl presign(const QString& itemId, const QUrl& webBase, const QDateTime& expiresAt);
    HttpAnswer downloadURL(qint64 enterpriseId, const QString& itemId, const QUrl& webBase);
    HttpAnswer digest(qint64 enterpriseId, const QString& itemId) const;
    // Answers the content route on the socket, now or in chunks later.
    void serve(const RecordedRequest& request, QTcpSocket* socket, HttpEndpoint& endpoint, bool closeAfter);

private:
    struct Stored {
        FileContent content;
        qint64 size = 0;
        QByteArray sha1Hex;
    };
    struct Grant {
        QString itemId;
        QDateTime expiresAt;
    };
    // What the file downloads as: the contents set here, else the item's own
    // (an upload, a test's bytes); none for a folder or an unknown item.
    std::optional<Stored> contentOf(const QString& itemId) const;
    std::optional<Stored> storedFile(qint64 enterpriseId, const QString& itemId) const;
    std::optional<ContentFault> takeFault(const QString& itemId);

    FakeDirectory& m_directory;
    QHash<QString, Stored> m_files;
    QHash<QString, ContentFault> m_faults;
    std::optional<ContentFault> m_everyFileFault;
    QHash<QString, Grant> m_grants; // by signature
    std::chrono::seconds m_lifetime { 600 };
};

} // namespace tessra::testing
