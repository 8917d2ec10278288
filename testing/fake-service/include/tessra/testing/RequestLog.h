#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <algorithm>
#include <optional>

namespace tessra::testing {

// One request as the fake service received it. Header names are lower-case.
struct RecordedRequest {
    QByteArray method;
    QString path; // percent-decoded, as the routes match it
    QString encodedPath; // percent-encoded, as received; the form that is printed
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body; // in the log, only its first RequestLog::keptBodyBytes
    qint64 bodySize = 0; // the size received

    bool bodyCut() const { return body.size() < bodySize; }

    // The first value of a header, looked up without regard to case.
    std::optional<QByteArray> header(const QByteArray& name) const;
    // The body as a JSON object; empty when it is none.
    QJsonObject jsonBody() const;
};

// The latest requests the fake service received, in arrival order, with the
// start of each body, and totals of everything received. Bounded, so that a
// long run or large uploads do not grow it. Lives only in memory: the bodies
// hold passwords and tokens, so nothing of it is printed.
class RequestLog {
public:
    static constexpr qsizetype defaultCapacity = 1000;
    static constexpr qsizetype keptBodyBytes = 4096;

    explicit RequestLog(qsizetype capacity = defaultCapacity)
        : m_capacity(std::max<qsizetype>(capacity, 1))
    {
    }

    // Keeps the request, dropping the oldest one when full.
    void append(RecordedRequest request);
    void clear();

    const QList<RecordedRequest>& all() const { return m_requests; }
    qsizetype size() const { return m_requests.size(); }
    // Since the start or the last clear, kept or not.
    qint64 receivedCount() const { return m_receivedCount; }
    qint64 receivedBodyBytes() const { return m_receivedBodyBytes; }
    QList<RecordedRequest> matching(const QByteArray& method, const QString& path) const;
    std::optional<RecordedRequest> last() const;
    std::optional<RecordedRequest> last(const QByteArray& method, const QString& path) const;

private:
    qsizetype m_capacity;
    QList<RecordedRequest> m_requests;
    qint64 m_receivedCount = 0;
    qint64 m_receivedBodyBytes = 0;
};

} // namespace tessra::testing
