/*
 * Keeps the latest requests the service received, for tests to look through, along with running
 * totals. append counts a request before it shortens the body and drops the oldest entry, so the
 * totals cover requests and bytes that are no longer kept. The look-ups return copies.
 */
#include "tessra/testing/RequestLog.h"

#include <QJsonDocument>

namespace tessra::testing {

// Only the wanted name is lowered, so recorded names must be in lower case already. The first of
// several equal headers wins.
std::optional<QByteArray> RecordedRequest::header(const QByteArray& name) const
{
    const QByteArray wanted = name.toLower();
    for (const auto& [key, value] : headers) {
        if (key == wanted) {
            return value;
        }
    }
    return std::nullopt;
}

// A body that is not JSON, or not an object, gives an empty object.
QJsonObject RecordedRequest::jsonBody() const
{
    return QJsonDocument::fromJson(body).object();
}

void RequestLog::append(RecordedRequest request)
{
    // A recorder may give a size larger than the bytes it kept; the larger number counts.
    request.bodySize = std::max<qint64>(request.bodySize, request.body.size());
    ++m_receivedCount;
    m_receivedBodyBytes += request.bodySize;
    if (request.body.size() > keptBodyBytes) {
        request.body.truncate(keptBodyBytes);
        // truncate alone would keep the whole allocation alive in the log.
        request.body.squeeze();
    }
    if (m_requests.size() >= m_capacity) {
        m_requests.removeFirst();
    }
    m_requests.append(std::move(request));
}

void RequestLog::clear()
{
    m_requests.clear();
    m_receivedCount = 0;
    m_receivedBodyBytes = 0;
}

QList<RecordedRequest> RequestLog::matching(const QByteArray& method, const QString& path) const
{
    QList<RecordedRequest> found;
    for (const RecordedRequest& request : m_requests) {
        if (request.method == method && request.path == path) {
            found.append(request);
        }
    }
    return found;
}

std::optional<RecordedRequest> RequestLog::last() const
{
    if (m_requests.isEmpty()) {
        return std::nullopt;
    }
    return m_requests.last();
}

// Walks from the newest entry back, so the latest match is returned.
std::optional<RecordedRequest> RequestLog::last(const QByteArray& method, const QString& path) const
{
    for (auto it = m_requests.crbegin(); it != m_requests.crend(); ++it) {
        if (it->method == method && it->path == path) {
            return *it;
        }
    }
    return std::nullopt;
}

} // namespace tessra::testing
