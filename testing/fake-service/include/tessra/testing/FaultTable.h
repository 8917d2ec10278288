#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

namespace tessra::testing {

// A planned misbehaviour of one route of the fake service.
struct Fault {
    enum class Kind {
        ErrorAnswer, // answer with `status` and the error body {code, message, info}; the route does not run
        DelayedAnswer, // the route's normal answer, after `delay`
        NoAnswer, // keep the connection open and never answer; the route does not run
        DropConnection, // close the connection without an answer; the route does not run
        BodyAnswer, // answer with `status` and `body` as given (a malformed answer); the route does not run
        ScriptedAnswer, // answer with `status` and `rawBody` as JSON, whatever it holds; the route does not run
        // A hostile listing: the route runs, and its page of "entries" (of the answer or of its
        // "item_collection") gets `extraEntries` made-up files and `rawEntries` before its own,
        // whatever the limit, and `totalCount` as "total_count" when set.
        HostileListing,
        // 200 with a listing of `bodyBytes` bytes (mostly blanks), written as it goes, never held;
        // the route does not run.
        HugeBody,
    };

    Kind kind = Kind::ErrorAnswer;
    int status = 500;
    QString code;
    QString message;
    QJsonObject info;
    QJsonObject body;
    QByteArray rawBody; // of a scripted answer
    std::chrono::milliseconds delay { 0 }; // also delays an error answer
    int remaining = -1; // matching requests it applies to; 0 or less: until cleared
    int extraEntries = 0; // of a hostile listing
    std::optional<qint64> totalCount; // of a hostile listing
    QList<QByteArray> rawEntries; // of a hostile listing: JSON text, any bytes (a name that is no UTF-8)
    qint64 bodyBytes = 0; // of a huge body

    static Fault errorAnswer(int status, QString code, QString message = {}, QJsonObject info = {});
    static Fault delayedAnswer(std::chrono::milliseconds delay);
    static Fault noAnswer();
    static Fault dropConnection();
    static Fault bodyAnswer(int status, QJsonObject body);
    // Any body, also one that is no object (a bare array, a string, a page).
    static Fault scriptedAnswer(int status, QByteArray body);
    static Fault hostileListing(int extraEntries, std::optional<qint64> totalCount = std::nullopt,
        QList<QByteArray> rawEntries = {});
    static Fault hugeBody(qint64 bytes);

    Fault& after(std::chrono::milliseconds wait);
    Fault& times(int count);
};

// Faults by method and path pattern. A pattern is a path whose segments may
// be "{name}", which matches any one segment ("/users/{id}/app_information").
class FaultTable {
public:
    // Hostile listings of one method and pattern add up into one.
    void add(const QByteArray& method, const QString& pathPattern, Fault fault);
    void clear() { m_entries.clear(); }

    // The fault for this request, used up by one when it is counted.
    std::optional<Fault> take(const QByteArray& method, const QString& path);

private:
    struct Entry {
        QByteArray method;
        QString pattern;
        Fault fault;
    };
    QList<Entry> m_entries;
};

// Whether `path` matches `pattern` segment by segment ("{x}" matches any one).
bool pathMatchesPattern(const QString& pattern, const QString& path);

} // namespace tessra::testing
