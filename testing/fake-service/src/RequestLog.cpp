#include "tessra/testing/RequestLog.h"

#include <QJsonDocument>

namespace tessra::testing {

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

QJsonObject RecordedRequest::jsonBody() const
{
    return QJsonDocument::fromJson(body).object();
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
