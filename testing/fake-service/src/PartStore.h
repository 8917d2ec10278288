#pragma once

#include "HttpEndpoint.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUrl>

#include <optional>

namespace tessra::testing {

// The storage behind presigned part addresses: "PUT /storage/parts/{key}"
// with the key's signature in the query, outside the API base and without a
// bearer token.
class PartStore {
public:
    static bool handles(const QString& path);

    // A new signature for `key`; earlier ones of the key stop working.
    QUrl presign(const QUrl& webBase, const QString& key);
    std::optional<QByteArray> stored(const QString& key) const;
    // The quoted ETag the part was answered with.
    std::optional<QByteArray> storedETag(const QString& key) const;
    HttpAnswer handle(const RecordedRequest& request);
    // Forgets every stored part (their signatures stay).
    void clear()
    {
        m_parts.clear();
        m_eTags.clear();
    }

private:
    QHash<QString, QString> m_signatures;
    QHash<QString, QByteArray> m_parts;
    QHash<QString, QByteArray> m_eTags;
};

} // namespace tessra::testing
