/*
 * Builds faults and hands them out to matching requests. Each factory sets the kind and the fields
 * that belong to it; after() and times() then adjust the same object and can be chained. add()
 * files a fault under a method and a path pattern, and take() returns the first entry that fits,
 * in order of adding, counting down its uses. The count lives in the table's entry, so a caller's
 * copy has no effect on it.
 */
#include "tessra/testing/FaultTable.h"

#include <QStringList>

namespace tessra::testing {

Fault Fault::scriptedAnswer(int status, QByteArray body)
{
    Fault fault;
    fault.kind = Kind::ScriptedAnswer;
    fault.status = status;
    fault.rawBody = std::move(body);
    return fault;
}

Fault Fault::hostileListing(int extraEntries, std::optional<qint64> totalCount, QList<QByteArray> rawEntries)
{
    Fault fault;
    fault.kind = Kind::HostileListing;
    fault.status = 200;
    fault.extraEntries = extraEntries;
    fault.totalCount = totalCount;
    fault.rawEntries = std::move(rawEntries);
    return fault;
}

Fault Fault::hugeBody(qint64 bytes)
{
    Fault fault;
    fault.kind = Kind::HugeBody;
    fault.status = 200;
    fault.bodyBytes = bytes;
    return fault;
}

Fault Fault::errorAnswer(int status, QString code, QString message, QJsonObject info)
{
    Fault fault;
    fault.kind = Kind::ErrorAnswer;
    fault.status = status;
    fault.code = std::move(code);
    fault.message = std::move(message);
    fault.info = std::move(info);
    return fault;
}

Fault Fault::delayedAnswer(std::chrono::milliseconds delay)
{
    Fault fault;
    fault.kind = Kind::DelayedAnswer;
    fault.delay = delay;
    return fault;
}

Fault Fault::noAnswer()
{
    Fault fault;
    fault.kind = Kind::NoAnswer;
    return fault;
}

Fault Fault::dropConnection()
{
    Fault fault;
    fault.kind = Kind::DropConnection;
    return fault;
}

Fault Fault::bodyAnswer(int status, QJsonObject body)
{
    Fault fault;
    fault.kind = Kind::BodyAnswer;
    fault.status = status;
    fault.body = std::move(body);
    return fault;
}

// Writes the same field as delayedAnswer(), so calling it on such a fault replaces that delay.
Fault& Fault::after(std::chrono::milliseconds wait)
{
    delay = wait;
    return *this;
}

Fault& Fault::times(int count)
{
    remaining = count;
    return *this;
}

// Compares segment by segment, where a whole segment in braces stands for any non-empty text.
// "/files/{id}" fits "/files/42" but neither "/files/" nor "/files/42/x", as the last has one
// segment more.
bool pathMatchesPattern(const QString& pattern, const QString& path)
{
    const QStringList want = pattern.split(QLatin1Char('/'));
    const QStringList have = path.split(QLatin1Char('/'));
    if (want.size() != have.size()) {
        return false;
    }
    for (qsizetype i = 0; i < want.size(); ++i) {
        const QString& segment = want.at(i);
        const bool wildcard = segment.startsWith(QLatin1Char('{')) && segment.endsWith(QLatin1Char('}'));
        if (wildcard ? have.at(i).isEmpty() : segment != have.at(i)) {
            return false;
        }
    }
    return true;
}

// The method is stored in upper case, and take() compares it exactly, so callers of take() must
// pass upper case.
void FaultTable::add(const QByteArray& method, const QString& pathPattern, Fault fault)
{
    const QByteArray wanted = method.toUpper();
    // Hostile listings for the same method and pattern merge into one entry, since take() would
    // otherwise apply just the first. Entries add up (2 extra plus 3 extra gives 5), a later total
    // wins, and the first fault's other fields, such as its remaining uses, stay.
    if (fault.kind == Fault::Kind::HostileListing) {
        for (Entry& entry : m_entries) {
            if (entry.method == wanted && entry.pattern == pathPattern && entry.fault.kind == Fault::Kind::HostileListing) {
                entry.fault.extraEntries += fault.extraEntries;
                entry.fault.rawEntries += fault.rawEntries;
                if (fault.totalCount) {
                    entry.fault.totalCount = fault.totalCount;
                }
                return;
            }
        }
    }
    m_entries.append(Entry { wanted, pathPattern, std::move(fault) });
}

std::optional<Fault> FaultTable::take(const QByteArray& method, const QString& path)
{
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        Entry& entry = m_entries[i];
        if (entry.method != method || !pathMatchesPattern(entry.pattern, path)) {
            continue;
        }
        // Copied before the count changes, because removeAt() below destroys the entry that the
        // reference points to.
        Fault fault = entry.fault;
        // With times(2) the first take leaves 1 and the second removes the entry. A count of zero
        // or less is not counted down, so that fault stays in the table.
        if (entry.fault.remaining > 0 && --entry.fault.remaining == 0) {
            m_entries.removeAt(i);
        }
        return fault;
    }
    return std::nullopt;
}

} // namespace tessra::testing
