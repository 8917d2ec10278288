/*
 * Keeps uploaded parts in memory behind addresses that carry a random signature. presign files a
 * signature under the part's key and builds the address; a PUT to that address comes to handle,
 * which checks the method, the signature and the body's MD5 before it stores anything. A key has
 * to be presigned before a part is accepted under it. stored and storedETag then give back the
 * bytes and the tag.
 */
#include "PartStore.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace tessra::testing {

namespace {

const QString kPrefix = QStringLiteral("/storage/parts/");

} // namespace

bool PartStore::handles(const QString& path)
{
    return path.startsWith(kPrefix);
}

QUrl PartStore::presign(const QUrl& webBase, const QString& key)
{
    const QString signature = QString::number(QRandomGenerator::global()->generate64(), 16)
        + QString::number(QRandomGenerator::global()->generate64(), 16);
    m_signatures.insert(key, signature);
    QUrl url = webBase;
    url.setPath(kPrefix + key);
    url.setQuery(QUrlQuery { { QStringLiteral("signature"), signature } });
    return url;
}

std::optional<QByteArray> PartStore::stored(const QString& key) const
{
    const auto found = m_parts.constFind(key);
    return found != m_parts.cend() ? std::optional<QByteArray>(*found) : std::nullopt;
}

std::optional<QByteArray> PartStore::storedETag(const QString& key) const
{
    const auto found = m_eTags.constFind(key);
    return found != m_eTags.cend() ? std::optional<QByteArray>(*found) : std::nullopt;
}

HttpAnswer PartStore::handle(const RecordedRequest& request)
{
    // The prefix is cut off without a test, so handles must have accepted the path first.
    const QString key = request.path.mid(kPrefix.size());
    if (request.method != "PUT") {
        return HttpAnswer::error(
            405, QStringLiteral("method_not_allowed"), QStringLiteral("The endpoint does not take this method."));
    }
    const auto signature = m_signatures.constFind(key);
    if (signature == m_signatures.cend()
        || request.query.queryItemValue(QStringLiteral("signature")) != *signature) {
        return HttpAnswer::error(403, QStringLiteral("forbidden"), QStringLiteral("The signature does not match."));
    }
    const QByteArray digest = QCryptographicHash::hash(request.body, QCryptographicHash::Md5);
    // A request without the header is refused as well, since an empty optional differs from every
    // digest.
    if (request.header("content-md5") != digest.toBase64()) {
        return HttpAnswer::error(400, QStringLiteral("invalid_parameters"),
            QStringLiteral("Content-MD5 does not match the body."),
            QJsonObject { { QStringLiteral("fields"), QJsonArray { QStringLiteral("Content-MD5") } } });
    }
    // A second PUT to the same key replaces the bytes and the tag together, so the two stay in
    // step.
    m_parts.insert(key, request.body);
    m_eTags.insert(key, '"' + digest.toHex() + '"');
    HttpAnswer answer = HttpAnswer::json(200, QJsonObject {});
    answer.headers.append({ "ETag", m_eTags.value(key) });
    return answer;
}

} // namespace tessra::testing
