#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <optional>

namespace tessra::testing {

// One request as the fake service received it. Header names are lower-case.
struct RecordedRequest {
    QByteArray method;
    QString path;
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The first value of a header, looked up without regard to case.
    std::optional<QByteArray> header(const QByteArray& name) const;
    // The body as a JSON object; empty when it is none.
    QJsonObject jsonBody() const;
};

// Every request the fake service received, in arrival order. Lives only in
// memory: the bodies hold passwords and tokens, so nothing of it is printed.
class RequestLog {
public:
    void append(RecordedRequest request) { m_requests.append(std::move(request)); }
    void clear() { m_requests.clear(); }

    const QList<RecordedRequest>& all() const { return m_requests; }
    qsizetype size() const { return m_requests.size(); }
    QList<RecordedRequest> matching(const QByteArray& method, const QString& path) const;
    std::optional<RecordedRequest> last() const;
    std::optional<RecordedRequest> last(const QByteArray& method, const QString& path) const;

private:
    QList<RecordedRequest> m_requests;
};

} // namespace tessra::testing
