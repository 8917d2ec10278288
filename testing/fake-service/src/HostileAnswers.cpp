/*
 * Produces listing answers that are larger or stranger than a normal service would send.
 * hostileListing() edits the text of a finished answer, which lets raw entries be broken JSON that
 * a parsed document could not hold. writeHugeBody() sends the head at once and leaves the filling
 * to a BlankStream, which lives under the socket and deletes itself after the closing text.
 */
#include "HostileAnswers.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace tessra::testing {

namespace {

constexpr qint64 kChunk = 64 * 1024;

QByteArray madeUpEntry(int number)
{
    const QByteArray id = "hostile-" + QByteArray::number(number);
    return "{\"id\":\"" + id + "\",\"my_permissions\":{\"can_download\":true,\"can_preview\":true},\"name\":\"" + id
        + ".txt\",\"size\":1,\"type\":\"file\",\"updated_at\":\"2026-01-01T00:00:00.000Z\"}";
}

// Writes the blanks of a huge body a piece at a time, as the socket drains.
class BlankStream : public QObject {
public:
    BlankStream(QTcpSocket* socket, qint64 blanks, QByteArray tail, bool closeAfter)
        : QObject(socket)
        , m_socket(socket)
        , m_left(blanks)
        , m_tail(std::move(tail))
        , m_closeAfter(closeAfter)
        , m_piece(kChunk, ' ')
    {
        // Each drained part of the buffer calls for more blanks, so at most about 256 KiB wait in
        // the socket at a time.
        connect(socket, &QTcpSocket::bytesWritten, this, &BlankStream::pump);
        connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    }

    void pump()
    {
        while (m_left > 0 && m_socket->bytesToWrite() < 4 * kChunk) {
            const qint64 size = std::min(m_left, kChunk);
            m_socket->write(m_piece.constData(), size);
            m_left -= size;
        }
        // While blanks remain, the next bytesWritten continues the work. The flag stops a second
        // closing text when that signal arrives before the deletion.
        if (m_left > 0 || m_done) {
            return;
        }
        m_done = true;
        m_socket->write(m_tail);
        if (m_closeAfter) {
            QTimer::singleShot(0, m_socket, [socket = m_socket] { socket->disconnectFromHost(); });
        }
        deleteLater();
    }

private:
    QPointer<QTcpSocket> m_socket;
    qint64 m_left;
    QByteArray m_tail;
    bool m_closeAfter;
    QByteArray m_piece;
    bool m_done = false;
};

} // namespace

HttpAnswer hostileListing(HttpAnswer answer, const Fault& fault)
{
    if (answer.status != 200) {
        return answer;
    }
    // The compact form has no spaces around colons, which the key searches below depend on.
    QByteArray body = answer.bytes ? *answer.bytes : QJsonDocument(answer.body).toJson(QJsonDocument::Compact);
    static const QByteArray entriesKey = "\"entries\":[";
    const qsizetype opening = body.indexOf(entriesKey);
    if (opening < 0) {
        return answer;
    }
    const qsizetype start = opening + entriesKey.size();
    QByteArray added;
    for (int i = 0; i < fault.extraEntries; ++i) {
        added += madeUpEntry(i) + ',';
    }
    for (const QByteArray& raw : fault.rawEntries) {
        added += raw + ',';
    }
    // Every added entry ends in a comma to separate it from the page's own. On an empty page
    // nothing follows, so the last comma has to go: "[]" with one entry becomes "[{...}]".
    if (!added.isEmpty() && body.at(start) == ']') {
        added.chop(1);
    }
    body.insert(start, added);
    if (fault.totalCount) {
        static const QByteArray totalKey = "\"total_count\":";
        // Searching starts after the added text, so a raw entry that contains this key is not
        // changed by mistake.
        const qsizetype total = body.indexOf(totalKey, start + added.size());
        if (total >= 0) {
            const qsizetype first = total + totalKey.size();
            qsizetype end = first;
            // Finds the end of the old number, so 12 can be replaced by 999 whatever their
            // lengths.
            while (end < body.size() && (body.at(end) == '-' || (body.at(end) >= '0' && body.at(end) <= '9'))) {
                ++end;
            }
            body.replace(first, end - first, QByteArray::number(*fault.totalCount));
        }
    }
    // Once set, these bytes are what serialize() sends, in place of the JSON body.
    answer.bytes = std::move(body);
    answer.contentType = "application/json";
    return answer;
}

void writeHugeBody(QTcpSocket* socket, HttpEndpoint& endpoint, qint64 bytes, bool closeAfter)
{
    const QByteArray head = "{\"entries\":[";
    const QByteArray tail = "],\"total_count\":0}";
    // Head and tail take 30 bytes, the smallest length possible: asking for 5 gives 30 and no
    // blanks, asking for 100 gives 70 blanks. The blanks stand inside the empty array, where JSON
    // allows whitespace.
    const qint64 length = std::max<qint64>(bytes, head.size() + tail.size());
    QByteArray start = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
        + QByteArray::number(length) + "\r\n";
    if (closeAfter) {
        start += "Connection: close\r\n";
    }
    endpoint.writeRaw(socket, start + "\r\n" + head);
    auto* stream = new BlankStream(socket, length - head.size() - tail.size(), tail, closeAfter);
    QTimer::singleShot(0, stream, [stream] { stream->pump(); });
}

} // namespace tessra::testing
