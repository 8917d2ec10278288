/*
 * Serves file downloads in two steps: downloadURL() hands out an address with a random signature,
 * and serve() later accepts a request for that address while its grant is unexpired. The bytes
 * come from contents set here or else from the directory's item, looked up by contentOf() in both
 * steps. serve() picks the range and writes the head itself, then sends a small body along with it
 * or leaves the rest to a ContentStream that follows the socket's pace. Faults are taken per
 * request and can slow, cut or change a download.
 */
#include "FileStore.h"

#include <QCryptographicHash>
#include <QFile>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <memory>

namespace tessra::testing {

namespace {

const QString kPrefix = QStringLiteral("/storage/files/");
constexpr qint64 kChunk = 64 * 1024;
constexpr std::chrono::milliseconds kThrottleTick { 20 };

HttpAnswer notFound()
{
    return HttpAnswer::error(404, QStringLiteral("not_found"), QStringLiteral("No such file."));
}

QByteArray quoted(const QByteArray& value)
{
    return '"' + value + '"';
}

// Writes one answer's body range from memory or a file, at the fault's pace,
// and ends the connection early when the fault cuts it.
class ContentStream : public QObject {
public:
    // The socket is the parent, so a stream whose connection is destroyed goes with it.
    ContentStream(QTcpSocket* socket, FileContent content, qint64 first, qint64 length, ContentFault fault,
        bool closeAfter)
        : QObject(socket)
        , m_socket(socket)
        , m_content(std::move(content))
        , m_next(first)
        , m_left(length)
        , m_fault(fault)
        , m_closeAfter(closeAfter)
    {
        // Shortens what is sent, not what was promised: serve() has already written the full
        // Content-Length. With 500 bytes to send and a cut at 100, the client gets 100 and then
        // the connection ends. A cut at or past the end changes nothing here.
        if (m_fault.cutAfterBytes >= 0 && m_fault.cutAfterBytes < m_left) {
            m_left = m_fault.cutAfterBytes;
            m_cut = true;
        }
        if (!m_content.localPath.isEmpty()) {
            m_file = std::make_unique<QFile>(m_content.localPath);
            // The head is already out, so an unreadable file can no longer become an error answer;
            // it ends as a cut body instead.
            if (!m_file->open(QIODevice::ReadOnly)) {
                m_left = 0;
                m_cut = true;
            }
        }
        // Resumes an unthrottled stream when the socket has sent some of its buffer.
        connect(socket, &QTcpSocket::bytesWritten, this, [this] { pump(false); });
        if (m_fault.bytesPerSecond > 0) {
            connect(&m_timer, &QTimer::timeout, this, [this] { pump(true); });
            m_timer.start(kThrottleTick);
        }
    }

    // A throttled stream moves on its ticks only.
    void pump(bool tick)
    {
        const bool throttled = m_fault.bytesPerSecond > 0;
        if (m_done || (throttled && !tick)) {
            return;
        }
        // At 1000 bytes per second a 20 ms tick allows 20 bytes. At 10 the division gives 0, and
        // the minimum of 1 keeps the stream moving, though faster than asked. Without a throttle
        // one call may write up to 256 KiB.
        qint64 allowance
            = throttled ? std::max<qint64>(1, m_fault.bytesPerSecond * kThrottleTick.count() / 1000) : 4 * kChunk;
        // Stops while 256 KiB wait in the socket, so a large file is not loaded into memory for a
        // slow client.
        while (m_left > 0 && allowance > 0 && m_socket->bytesToWrite() < 4 * kChunk) {
            const qint64 size = std::min({ m_left, allowance, kChunk });
            const QByteArray piece = read(size);
            // The source ended before the promised length, for example because the file shrank;
            // without this the loop would never end.
            if (piece.isEmpty()) {
                m_left = 0;
                m_cut = true;
                break;
            }
            m_socket->write(piece);
            m_next += piece.size();
            m_left -= piece.size();
            allowance -= piece.size();
        }
        if (m_left == 0) {
            finish();
        }
    }

private:
    QByteArray read(qint64 size)
    {
        if (m_file) {
            // The position is set for each piece, as m_next counts from the start of the file and
            // begins at the range's first byte.
            m_file->seek(m_next);
            return m_file->read(size);
        }
        return m_content.bytes.mid(m_next, size);
    }

    void finish()
    {
        // bytesWritten can still call pump() before deleteLater() takes effect, and this flag
        // makes such calls return at once.
        m_done = true;
        m_timer.stop();
        if (m_cut || m_closeAfter) {
            // Later, and after what is written has gone out: the client sees a short body.
            QTimer::singleShot(0, m_socket, [socket = m_socket] { socket->disconnectFromHost(); });
        }
        deleteLater();
    }

    QPointer<QTcpSocket> m_socket;
    FileContent m_content;
    std::unique_ptr<QFile> m_file;
    qint64 m_next;
    qint64 m_left;
    ContentFault m_fault;
    bool m_closeAfter;
    bool m_cut = false;
    bool m_done = false;
    QTimer m_timer;
};

// "bytes=<first>-" or "bytes=<first>-<last>"; nullopt for anything else.
std::optional<std::pair<qint64, qint64>> parseRange(const QByteArray& value, qint64 size)
{
    static const QRegularExpression form(QStringLiteral("^bytes=(\\d+)-(\\d*)$"));
    const auto match = form.match(QString::fromLatin1(value.trimmed()));
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 first = match.captured(1).toLongLong(&ok);
    // The pattern admits any number of digits, so a number too large for 64 bits fails here.
    if (!ok) {
        return std::nullopt;
    }
    qint64 last = size - 1;
    if (!match.captured(2).isEmpty()) {
        last = std::min(match.captured(2).toLongLong(&ok), size - 1);
        if (!ok || last < first) {
            return std::nullopt;
        }
    }
    return std::pair { first, last };
}

} // namespace

FileStore::FileStore(FakeDirectory& directory)
    : m_directory(directory)
{
}

bool FileStore::handles(const QString& path)
{
    return path.startsWith(kPrefix);
}

// An outside address takes precedence over a local path, and that over bytes in memory. A local
// file is hashed now but read again at each download, so it should not change in between. When it
// cannot be opened, nothing is stored and earlier contents stay.
bool FileStore::setContent(const QString& itemId, FileContent content)
{
    Stored stored;
    // Nothing is fetched from the outside address: the digest is the one given, or empty, and the
    // size stays 0.
    if (!content.outsideURL.isEmpty()) {
        stored.sha1Hex = content.sha1.value_or(QString()).toLatin1();
    } else if (!content.localPath.isEmpty()) {
        QFile file(content.localPath);
        if (!file.open(QIODevice::ReadOnly)) {
            return false;
        }
        QCryptographicHash hash(QCryptographicHash::Sha1);
        hash.addData(&file);
        stored.size = file.size();
        stored.sha1Hex = hash.result().toHex();
    } else {
        stored.size = content.bytes.size();
        stored.sha1Hex = QCryptographicHash::hash(content.bytes, QCryptographicHash::Sha1).toHex();
    }
    // Listings show the size of what downloads.
    if (FakeItem* item = m_directory.itemById(itemId); item != nullptr && content.outsideURL.isEmpty()) {
        // A local file's bytes are not copied into the item, so its size is recorded separately.
        // Bytes in memory go into the item itself and the separate size is reset to -1.
        item->contentSize = content.localPath.isEmpty() ? -1 : stored.size;
        item->contents = content.localPath.isEmpty() ? content.bytes : QByteArray();
    }
    // Comes last because the move empties the content that the steps above read.
    stored.content = std::move(content);
    m_files.insert(itemId, std::move(stored));
    return true;
}

void FileStore::setFault(const QString& itemId, ContentFault fault)
{
    m_faults.insert(itemId, fault);
}

void FileStore::expireURLs()
{
    // Addresses handed out earlier stop working, while those signed afterwards get their own
    // expiry. Addresses outside this store have no grant and are not affected.
    const QDateTime past = QDateTime::currentDateTimeUtc().addSecs(-1);
    for (Grant& grant : m_grants) {
        grant.expiresAt = past;
    }
}

std::optional<QByteArray> FileStore::etag(const QString& itemId) const
{
    const auto stored = contentOf(itemId);
    return stored ? std::optional(quoted(stored->sha1Hex)) : std::nullopt;
}

// Returns a copy, so a caller can go on using it after setContent() replaces the entry. Contents
// set here are found even if the directory has no such item.
std::optional<FileStore::Stored> FileStore::contentOf(const QString& itemId) const
{
    const auto found = m_files.constFind(itemId);
    if (found != m_files.cend()) {
        return *found;
    }
    const FakeItem* item = m_directory.item(itemId);
    if (item == nullptr || item->folder) {
        return std::nullopt;
    }
    Stored own;
    own.content.bytes = item->contents;
    own.size = item->contents.size();
    own.sha1Hex = QCryptographicHash::hash(item->contents, QCryptographicHash::Sha1).toHex();
    return own;
}

// Adds the check of the caller's enterprise that contentOf() leaves out. An item of another
// enterprise looks the same as a missing one, so both end in a 404.
std::optional<FileStore::Stored> FileStore::storedFile(qint64 enterpriseId, const QString& itemId) const
{
    const FakeItem* item = m_directory.item(itemId);
    if (item == nullptr || item->folder || item->enterpriseId != enterpriseId) {
        return std::nullopt;
    }
    return contentOf(itemId);
}

// Each call adds a grant and leaves earlier ones valid, so one item can have several working
// addresses. The path of webBase is replaced, not extended.
QUrl FileStore::presign(const QString& itemId, const QUrl& webBase, const QDateTime& expiresAt)
{
    const QString signature = QString::number(QRandomGenerator::global()->generate64(), 16)
        + QString::number(QRandomGenerator::global()->generate64(), 16);
    m_grants.insert(signature, Grant { itemId, expiresAt });
    QUrl url = webBase;
    url.setPath(kPrefix + itemId);
    url.setQuery(QUrlQuery { { QStringLiteral("signature"), signature } });
    return url;
}

HttpAnswer FileStore::downloadURL(qint64 enterpriseId, const QString& itemId, const QUrl& webBase)
{
    const auto stored = storedFile(enterpriseId, itemId);
    if (!stored) {
        return notFound();
    }
    const QDateTime expiresAt = QDateTime::currentDateTimeUtc().addSecs(m_lifetime.count());
    const QUrl url = stored->content.outsideURL.isEmpty() ? presign(itemId, webBase, expiresAt) : stored->content.outsideURL;
    return HttpAnswer::json(200,
        QJsonObject { { QStringLiteral("url"), url.toString(QUrl::FullyEncoded) },
            { QStringLiteral("expires_at"), expiresAt.toString(Qt::ISODateWithMs) } });
}

HttpAnswer FileStore::digest(qint64 enterpriseId, const QString& itemId) const
{
    const auto stored = storedFile(enterpriseId, itemId);
    if (!stored) {
        return notFound();
    }
    // A digest given with the content is reported in place of the computed one, so it can differ
    // from the bytes that download. The ETag uses the computed one for local files and bytes in
    // memory.
    return HttpAnswer::json(200,
        QJsonObject { { QStringLiteral("sha1"),
            stored->content.sha1.value_or(QString::fromLatin1(stored->sha1Hex)) } });
}

// A file's own fault hides the general one until it is used up: with times at 1 it applies to one
// request, and the next falls back to the general fault, which is not counted down. A count of
// zero or less lasts until it is replaced.
std::optional<ContentFault> FileStore::takeFault(const QString& itemId)
{
    auto found = m_faults.find(itemId);
    if (found == m_faults.end()) {
        return m_everyFileFault;
    }
    const ContentFault fault = *found;
    if (found->times > 0 && --found->times == 0) {
        m_faults.erase(found);
    }
    return fault;
}

void FileStore::serve(const RecordedRequest& request, QTcpSocket* socket, HttpEndpoint& endpoint, bool closeAfter)
{
    const bool head = request.method == "HEAD";
    if (request.method != "GET" && !head) {
        endpoint.write(socket,
            HttpAnswer::error(
                405, QStringLiteral("method_not_allowed"), QStringLiteral("The endpoint does not take this method.")),
            closeAfter, !head);
        return;
    }
    const QString itemId = request.path.mid(kPrefix.size());
    // The signature alone decides access, with no check of the enterprise. It must belong to this
    // very item, so a signature cannot be moved to another path. Unknown and expired ones get the
    // same 403.
    const auto grant = m_grants.constFind(request.query.queryItemValue(QStringLiteral("signature")));
    if (grant == m_grants.cend() || grant->itemId != itemId
        || grant->expiresAt <= QDateTime::currentDateTimeUtc()) {
        endpoint.write(socket,
            HttpAnswer::error(403, QStringLiteral("forbidden"), QStringLiteral("The signature is not valid.")),
            closeAfter, !head);
        return;
    }
    const auto found = contentOf(itemId);
    if (!found) {
        endpoint.write(socket, notFound(), closeAfter, !head);
        return;
    }
    const Stored& stored = *found;
    // Taken after the signature and content checks, so requests refused there use up no fault. A
    // HEAD request does use one.
    const ContentFault fault = takeFault(itemId).value_or(ContentFault {});
    const QByteArray etag = quoted(stored.sha1Hex);

    int status = 200;
    qint64 first = 0;
    qint64 last = stored.size - 1;
    const auto rangeHeader = request.header("range");
    const auto ifRange = request.header("if-range");
    // If-Range asks for a part only if the file is unchanged. When its value differs from the
    // current ETag, the range is ignored and the whole file goes out with 200, so the client does
    // not join parts of two versions.
    if (rangeHeader && !fault.ignoreRange && (!ifRange || ifRange->trimmed() == etag)) {
        if (const auto range = parseRange(*rangeHeader, stored.size)) {
            if (range->first >= stored.size) {
                HttpAnswer refusal = HttpAnswer::error(
                    416, QStringLiteral("range_not_satisfiable"), QStringLiteral("The range lies past the end."));
                refusal.headers.append({ "Content-Range", "bytes */" + QByteArray::number(stored.size) });
                endpoint.write(socket, refusal, closeAfter, !head);
                return;
            }
            status = 206;
            first = range->first;
            last = range->second;
        }
    }
    // An empty file has last at -1, which gives a length of 0. Bytes 10 to 19 give 10.
    const qint64 length = std::max<qint64>(0, last - first + 1);
    QByteArray headBytes = "HTTP/1.1 " + QByteArray::number(status) + (status == 206 ? " Partial Content" : " OK") + "\r\n";
    headBytes += "Content-Type: application/octet-stream\r\n";
    headBytes += "Content-Length: " + QByteArray::number(length) + "\r\n";
    headBytes += "Accept-Ranges: bytes\r\nETag: " + etag + "\r\n";
    if (status == 206) {
        headBytes += "Content-Range: bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/'
            + QByteArray::number(stored.size) + "\r\n";
    }
    if (closeAfter || fault.cutAfterBytes >= 0) {
        headBytes += "Connection: close\r\n";
    }
    headBytes += "\r\n";
    // A small body from memory at full pace goes out with its head, in one
    // write: a stream of its own costs more than the bytes.
    const bool whole = !head && fault.bytesPerSecond <= 0 && fault.cutAfterBytes < 0
        && stored.content.localPath.isEmpty() && length <= kChunk;
    endpoint.writeRaw(socket, whole ? headBytes + stored.content.bytes.mid(first, length) : headBytes);
    // The head above carries the same Content-Length as a GET would, but no body may follow it.
    if (head) {
        if (closeAfter) {
            QTimer::singleShot(0, socket, [socket] { socket->disconnectFromHost(); });
        }
        return;
    }
    if (whole) {
        if (closeAfter) {
            QTimer::singleShot(0, socket, [socket] { socket->disconnectFromHost(); });
        }
    } else {
        auto* stream = new ContentStream(socket, stored.content, first, length, fault, closeAfter);
        // Starts on a later turn of the event loop. With the stream as context, the call is
        // dropped if the stream is gone by then. For a throttled stream this call does nothing,
        // and its timer does the work.
        QTimer::singleShot(0, stream, [stream] { stream->pump(false); });
    }
    if (fault.changeContents && stored.content.localPath.isEmpty() && stored.content.outsideURL.isEmpty()) {
        // The answer under way keeps the earlier bytes; the next one gets these.
        setContent(itemId, FileContent { .bytes = stored.content.bytes + "\n(changed)\n" });
    }
}

} // namespace tessra::testing
