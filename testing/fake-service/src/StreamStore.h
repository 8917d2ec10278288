#pragma once

#include "HttpEndpoint.h"
#include "tessra/testing/FileContents.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QUrl>

#include <chrono>

namespace tessra::testing {

// Converted video streams: the status answer of
// "GET /files/{id}/streaming?format=m3u8" and the presigned playlist and
// segments "GET /storage/streams/{id}/{file}?signature=…". Players send no
// bearer header, so the signature is the authority; the playlist is answered
// with the signature added to every segment line.
class StreamStore {
public:
    static bool handles(const QString& path);

    void set(const QString& fileId, FakeStream stream) { m_streams.insert(fileId, std::move(stream)); }
    bool contains(const QString& fileId) const { return m_streams.contains(fileId); }
    void setURLLifetime(std::chrono::seconds lifetime) { m_lifetime = lifetime; }

    // The status of a file known to the caller's enterprise; not_found for a
    // file without a stream or another format than "m3u8".
    HttpAnswer status(const QString& fileId, const QString& format, const QUrl& webBase);
    HttpAnswer handle(const RecordedRequest& request) const;

private:
    struct Grant {
        QString fileId;
        QDateTime expiresAt;
    };

    QHash<QString, FakeStream> m_streams;
    QHash<QString, Grant> m_grants; // by signature
    std::chrono::seconds m_lifetime { 600 };
};

} // namespace tessra::testing
