/*
 * Answers for converted video streams in two steps. The status call looks up the file's stream
 * and, when it is cached, records a grant under a fresh random signature and returns a playlist
 * address carrying it. The handle call serves the playlist and its segments from the stream's
 * folder to requests whose signature matches a grant that is for that file and has not expired.
 * Both steps share the grant table, so an address works only with the store object that issued it.
 */
#include "StreamStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace tessra::testing {

namespace {

const QString kPrefix = QStringLiteral("/storage/streams/");

QString newSignature()
{
    // 24 random bytes become 48 hexadecimal digits, which need no escaping in a query.
    QByteArray bytes(24, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(bytes.toHex());
}

HttpAnswer forbidden()
{
    return HttpAnswer::error(403, QStringLiteral("forbidden"), QStringLiteral("The address is not signed or has expired."));
}

HttpAnswer notFound()
{
    return HttpAnswer::error(404, QStringLiteral("not_found"), QStringLiteral("No such stream."));
}

} // namespace

bool StreamStore::handles(const QString& path)
{
    return path.startsWith(kPrefix);
}

HttpAnswer StreamStore::status(const QString& fileId, const QString& format, const QUrl& webBase)
{
    const auto found = m_streams.constFind(fileId);
    if (found == m_streams.constEnd() || format != QLatin1String("m3u8")) {
        return notFound();
    }
    QJsonObject body { { QStringLiteral("status"), found->status },
        { QStringLiteral("channel"), found->channel.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(found->channel) },
        { QStringLiteral("playlist_url"), QJsonValue(QJsonValue::Null) } };
    if (found->status == QLatin1String("cached")) {
        const QString signature = newSignature();
        // Each call adds a grant of its own, so addresses given out earlier run on to their own
        // expiry. A changed lifetime counts for later grants only.
        m_grants.insert(signature, Grant { fileId, QDateTime::currentDateTimeUtc().addSecs(m_lifetime.count()) });
        QUrl url = webBase;
        url.setPath(kPrefix + fileId + QStringLiteral("/index.m3u8"));
        url.setQuery(QStringLiteral("signature=") + signature);
        body.insert(QStringLiteral("playlist_url"), url.toString());
    }
    return HttpAnswer::json(200, body);
}

HttpAnswer StreamStore::handle(const RecordedRequest& request) const
{
    if (request.method != "GET" && request.method != "HEAD") {
        return HttpAnswer::error(405, QStringLiteral("method_not_allowed"), QStringLiteral("Only GET."));
    }
    // The path must have passed handles, because the prefix is cut by length alone.
    // "/storage/streams/42/index.m3u8" gives "42" and "index.m3u8"; a deeper path gives more than
    // two parts and is refused, as is a name with a leading dot, such as "..".
    const QStringList parts = request.path.mid(kPrefix.size()).split(QLatin1Char('/'));
    if (parts.size() != 2 || parts.at(1).isEmpty() || parts.at(1).startsWith(QLatin1Char('.'))) {
        return notFound();
    }
    const QString signature = request.query.queryItemValue(QStringLiteral("signature"));
    const auto grant = m_grants.constFind(signature);
    // The grant is checked before the stream is looked up, so a request without a valid signature
    // gets 403 whether or not the stream exists.
    if (grant == m_grants.constEnd() || grant->fileId != parts.at(0)
        || grant->expiresAt < QDateTime::currentDateTimeUtc()) {
        return forbidden();
    }
    const auto stream = m_streams.constFind(parts.at(0));
    if (stream == m_streams.constEnd() || stream->folder.isEmpty()) {
        return notFound();
    }
    QFile file(QDir(stream->folder).filePath(parts.at(1)));
    if (!file.open(QIODevice::ReadOnly)) {
        return notFound();
    }
    QByteArray bytes = file.readAll();
    if (!parts.at(1).endsWith(QLatin1String(".m3u8"))) {
        return HttpAnswer::data(200, parts.at(1).endsWith(QLatin1String(".ts")) ? "video/mp2t" : "application/octet-stream",
            bytes);
    }
    // Segment lines (neither tags nor blank) carry the playlist's signature.
    QByteArrayList lines = bytes.split('\n');
    // "seg0.ts" becomes "seg0.ts?signature=…", and "seg0.ts?a=1" gets "&signature=…". Tags and
    // blank lines stay untouched, so joining restores them and the final newline.
    for (QByteArray& line : lines) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.isEmpty() && !trimmed.startsWith('#')) {
            line = trimmed + (trimmed.contains('?') ? "&" : "?") + "signature=" + signature.toLatin1();
        }
    }
    return HttpAnswer::data(200, "application/vnd.apple.mpegurl", lines.join('\n'));
}

} // namespace tessra::testing
