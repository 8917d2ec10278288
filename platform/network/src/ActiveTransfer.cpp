/*
 * Runs one upload, download or later part of a split download on a libcurl easy handle. start()
 * checks the request, opens the body to send or the sink that receives, and sets the handle's
 * options; from then on curl drives the static callbacks, which get the transfer back through
 * their self pointer. Answer headers collect until the first body byte, when beginBody() judges
 * them, and write() then passes the bytes to a part's owner, the sink's file or the bounded memory
 * body. Callbacks can only hand curl a number, so they leave their reason in m_localError or
 * m_reachedLimit for finish() to read. Once m_limit is set the download is split: awaitsParts()
 * reports this connection's end to m_ranges, and finish() takes the parts' outcome from there.
 */
#include "ActiveTransfer.h"

#include "CurlErrors.h"

#include "tessra/network/URLError.h"

#include <algorithm>

namespace tessra::network {

using foundation::Error;
using foundation::Result;

namespace {

// Bigger blocks than curl's defaults keep system calls per byte low on
// fast lines; a few hundred KiB per transfer is still bounded.
constexpr long kReceiveBufferSize = 512 * 1024;
constexpr long kSendBufferSize = 512 * 1024;

// Every alternative of the request variant needs an `options` member for this to compile. The
// reference points into the task's own request.
const TransferOptions& optionsOf(const TaskState& task)
{
    return std::visit([](const auto& request) -> const TransferOptions& { return request.options; }, task.request);
}

// A line break would end the header early and turn the rest into another header; a NUL would cut
// it short, because curl takes the line as a C string.
bool isSafeHeaderText(const QByteArray& text)
{
    return !text.contains('\r') && !text.contains('\n') && !text.contains('\0');
}

// User info, query and fragment are dropped because they can carry credentials, as the query of a
// presigned address does.
QString summaryOf(const QByteArray& method, const QUrl& url)
{
    return QString::fromLatin1(method) + QLatin1Char(' ')
        + url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

} // namespace

// The options are read through m_task because the parameter is empty after the move, so m_task has
// to be declared before m_options.
ActiveTransfer::ActiveTransfer(std::shared_ptr<TaskState> task, foundation::Clock& clock)
    : m_task(std::move(task))
    , m_clock(clock)
    , m_options(optionsOf(*m_task))
{
    // Both timeouts count from here, so time spent connecting, before any byte moves, counts as
    // idle too.
    m_startedAt = m_clock.monotonicNow();
    m_lastActivity = m_startedAt;
    m_lastProgressAt = m_startedAt;
}

ActiveTransfer::~ActiveTransfer()
{
    // The handle goes before the header list, because curl keeps a pointer to the list and does
    // not copy it. The handle is null when configure() failed before creating it; the list may
    // then still hold entries.
    if (m_easy != nullptr) {
        curl_easy_cleanup(m_easy);
    }
    curl_slist_free_all(m_headerList);
}

// The object lives on the heap from the start because configure() gives curl its address. On an
// error the half-configured transfer is destroyed here, which frees whatever it had opened, and
// only the error is returned.
Result<std::unique_ptr<ActiveTransfer>> ActiveTransfer::start(std::shared_ptr<TaskState> task,
    foundation::Clock& clock, const TrustSettings& trust, const RangedDownload::StartPart& startPart)
{
    std::unique_ptr<ActiveTransfer> transfer(new ActiveTransfer(std::move(task), clock));
    if (auto configured = transfer->configure(trust, startPart); !configured) {
        return configured.error();
    }
    return transfer;
}

// Address and headers are checked before the source or sink is opened, so a request refused for
// them touches no file. The curl handle comes last, when nothing local can fail any more except
// its creation.
Result<void> ActiveTransfer::configure(const TrustSettings& trust, const RangedDownload::StartPart& startPart)
{
    const auto* upload = std::get_if<UploadRequest>(&m_task->request);
    const auto* download = std::get_if<DownloadRequest>(&m_task->request);
    m_part = std::get_if<PartRequest>(&m_task->request);
    m_url = upload != nullptr ? upload->url : download != nullptr ? download->url : m_part->url;
    // A download may leave its address empty and continue from the one stored in its resume data.
    if (download != nullptr && m_url.isEmpty() && download->resumeData) {
        m_url = download->resumeData->url;
    }
    const QByteArray method = upload == nullptr ? "GET" : upload->method == UploadMethod::Put ? "PUT" : "POST";
    m_summary = summaryOf(method, m_url);

    const QString scheme = m_url.scheme().toLower();
    if (!m_url.isValid() || m_url.host().isEmpty()) {
        // Without a host the scheme picks the code: "http" or no scheme at all gives -1000, "file"
        // gives -1002. An "ftp" address with a host passes this test and is refused by the next
        // one.
        return makeURLError(scheme.isEmpty() || scheme == QLatin1String("http") || scheme == QLatin1String("https")
                ? URLErrorBadURL
                : URLErrorUnsupportedURL);
    }
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        return makeURLError(URLErrorUnsupportedURL);
    }
    const HttpHeaders& headers = upload != nullptr ? upload->headers : download != nullptr ? download->headers : m_part->headers;
    bool hasContentType = false;
    for (const HttpHeader& header : headers) {
        if (header.name.isEmpty() || header.name.contains(':') || header.name.contains(' ')
            || !isSafeHeaderText(header.name) || !isSafeHeaderText(header.value)) {
            return makeURLError(URLErrorBadURL);
        }
        // A type given by the caller, in whatever case it is spelled, keeps the defaults below
        // from being added.
        hasContentType = hasContentType || header.name.compare("Content-Type", Qt::CaseInsensitive) == 0;
        // "Name;" is curl's way to send a header without a value.
        const QByteArray line = header.value.isEmpty() ? header.name + ';' : header.name + ": " + header.value;
        // curl_slist_append copies the text, so temporaries may be passed here and below.
        m_headerList = curl_slist_append(m_headerList, line.constData());
    }

    if (upload != nullptr) {
        auto source = BodySource::open(upload->body);
        if (!source) {
            return source.error();
        }
        m_source = std::move(source).value();
        // The form's type carries the boundary that separates its parts; without it the receiver
        // could not split the body.
        if (const auto* form = std::get_if<MultipartForm>(&upload->body.content()); form != nullptr && !hasContentType) {
            m_headerList = curl_slist_append(m_headerList, ("Content-Type: " + form->contentType()).constData());
        } else if (!hasContentType && upload->method == UploadMethod::Post) {
            // A POST says no type it was not given (curl's default names a form).
            m_headerList = curl_slist_append(m_headerList, "Content-Type:");
        }
        // Presigned storage answers no 100 Continue worth waiting a second for.
        m_headerList = curl_slist_append(m_headerList, "Expect:");
    } else if (m_part != nullptr) {
        // Both ends are inclusive: first 1000 and last 1999 ask for 1000 bytes. If-Range makes the
        // server answer 200 with the whole contents when the validator no longer matches, and
        // beginsPart() refuses that.
        m_headerList = curl_slist_append(m_headerList,
            ("Range: bytes=" + QByteArray::number(m_part->first) + '-' + QByteArray::number(m_part->last)).constData());
        m_headerList = curl_slist_append(m_headerList, ("If-Range: " + m_part->validator).constData());
    } else if (!download->keepBodyInMemory) {
        // Nothing is split yet: the parts can only be laid out in beginBody(), once the answer has
        // told its length.
        if (download->parallelRanges > 1) {
            m_ranges = std::make_shared<RangedDownload>(*download, startPart);
        }
        auto sink = DownloadSink::prepare(*download);
        if (!sink) {
            return sink.error();
        }
        m_sink = std::move(sink).value();
        m_written = download->written;
        // With 1000 bytes already there this asks for "bytes=1000-", the open-ended rest. If-Range
        // turns the answer into the whole contents if they changed, which the status given to the
        // sink's begin() shows.
        if (m_sink->resumeOffset() > 0) {
            m_headerList = curl_slist_append(
                m_headerList, ("Range: bytes=" + QByteArray::number(m_sink->resumeOffset()) + '-').constData());
            m_headerList = curl_slist_append(m_headerList, ("If-Range: " + m_sink->sentValidator()).constData());
        }
    }

    m_easy = curl_easy_init();
    if (m_easy == nullptr) {
        return makeURLError(URLErrorUnknown);
    }
    const QByteArray address = m_url.toEncoded();
    curl_easy_setopt(m_easy, CURLOPT_URL, address.constData());
    curl_easy_setopt(m_easy, CURLOPT_PRIVATE, this);
    curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect's target is chosen by the server, so it is held to the same two schemes.
    curl_easy_setopt(m_easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(m_easy, CURLOPT_FOLLOWLOCATION, m_options.maxRedirects > 0 ? 1L : 0L);
    // A negative count is raised to 0 because curl reads -1 as no limit. At 0 redirects are not
    // followed and the 3xx itself is the answer.
    curl_easy_setopt(m_easy, CURLOPT_MAXREDIRS, static_cast<long>(std::max(m_options.maxRedirects, 0)));
    // Keeps curl from using signals, which do not suit a process with several transfer threads.
    curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
    // Over HTTP/1.1 simultaneous transfers do not share a connection, so the ranges of one file
    // travel as separate streams.
    curl_easy_setopt(m_easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(m_easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(m_easy, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 is the value that makes curl match the certificate against the host name.
    curl_easy_setopt(m_easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(m_easy, CURLOPT_CAINFO, trust.bundlePath.constData());
    // Clears a certificate directory built into curl, which could otherwise be trusted besides the
    // configured bundle.
    curl_easy_setopt(m_easy, CURLOPT_CAPATH, nullptr);
    if (!trust.additionalCertificates.isEmpty()) {
        // CURL_BLOB_COPY makes curl keep its own copy, so the handle does not depend on the
        // lifetime of `trust`.
        curl_blob blob { const_cast<char*>(trust.additionalCertificates.constData()),
            static_cast<size_t>(trust.additionalCertificates.size()), CURL_BLOB_COPY };
        curl_easy_setopt(m_easy, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_headerList);
    curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &ActiveTransfer::onHeader);
    curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &ActiveTransfer::onWrite);
    curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
    // Despite the name, 0 turns the progress callback on. Cancelling relies on it while no bytes
    // move.
    curl_easy_setopt(m_easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(m_easy, CURLOPT_XFERINFOFUNCTION, &ActiveTransfer::onProgress);
    curl_easy_setopt(m_easy, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(m_easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    if (m_source) {
        curl_easy_setopt(m_easy, CURLOPT_READFUNCTION, &ActiveTransfer::onRead);
        curl_easy_setopt(m_easy, CURLOPT_READDATA, this);
        // curl rewinds the body through this when it has to send it again, for instance after a
        // redirect or on a new connection.
        curl_easy_setopt(m_easy, CURLOPT_SEEKFUNCTION, &ActiveTransfer::onSeek);
        curl_easy_setopt(m_easy, CURLOPT_SEEKDATA, this);
        curl_easy_setopt(m_easy, CURLOPT_UPLOAD_BUFFERSIZE, kSendBufferSize);
        // Both ways pull the body through onRead. The announced size is what makes curl send
        // Content-Length instead of a chunked body.
        if (upload->method == UploadMethod::Put) {
            curl_easy_setopt(m_easy, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(m_easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(m_source->length()));
        } else {
            curl_easy_setopt(m_easy, CURLOPT_POST, 1L);
            curl_easy_setopt(m_easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_source->length()));
        }
    } else {
        curl_easy_setopt(m_easy, CURLOPT_HTTPGET, 1L);
    }
    // The starting point that onProgress() compares with: a download resuming at 1000 starts at
    // 1000 received, so nothing is reported until that changes.
    m_lastProgress = progressNow(0, 0, 0);
    return {};
}

bool ActiveTransfer::keepsBodyInMemory() const
{
    const auto* download = std::get_if<DownloadRequest>(&m_task->request);
    return download != nullptr && download->keepBodyInMemory;
}

void ActiveTransfer::touch()
{
    m_lastActivity = m_clock.monotonicNow();
}

// A timeout of zero is switched off. With an idle timeout of 60 s and the last activity at second
// 10, this turns true at second 70. The result sticks, so later activity cannot undo it and
// finish() still reports the timeout.
bool ActiveTransfer::checkTimeouts()
{
    const auto now = m_clock.monotonicNow();
    const bool idle = m_options.idleTimeout.count() > 0 && now - m_lastActivity >= m_options.idleTimeout;
    const bool overall = m_options.requestTimeout.count() > 0 && now - m_startedAt >= m_options.requestTimeout;
    m_timedOut = m_timedOut || idle || overall;
    return m_timedOut;
}

TransferProgress ActiveTransfer::progressNow(curl_off_t downloaded, curl_off_t downloadTotal, curl_off_t uploaded) const
{
    TransferProgress progress;
    if (m_source) {
        progress.bytesSent = uploaded;
        progress.totalBytesToSend = m_source->length();
    }
    // m_limit is only set from m_ranges->begin(), so m_ranges exists wherever m_limit does.
    if (m_limit) {
        // Every connection's bytes count.
        progress.bytesReceived = m_ranges->receivedEnd();
        progress.totalBytesToReceive = m_ranges->total();
        return progress;
    }
    // curl counts only this answer's bytes. Resumed at 1000 with 500 to come, 200 downloaded reads
    // as 1200 of 1500. Before the body begins the hoped-for offset is the base, afterwards the one
    // the sink really appends at. An unknown total is -1.
    const qint64 base = m_sink ? (m_begun ? m_sink->appendBase() : m_sink->resumeOffset()) : 0;
    progress.bytesReceived = base + downloaded;
    progress.totalBytesToReceive = downloadTotal > 0 ? base + downloadTotal : -1;
    return progress;
}

// Returning 0 tells curl the body has ended, so a failed read must abort instead. curl would
// report just an abort; the source's own error is kept for finish().
size_t ActiveTransfer::onRead(char* buffer, size_t size, size_t count, void* self)
{
    auto* transfer = static_cast<ActiveTransfer*>(self);
    if (transfer->m_task->isCancelRequested()) {
        return CURL_READFUNC_ABORT;
    }
    const qint64 got = transfer->m_source->read(buffer, static_cast<qint64>(size * count));
    if (got < 0) {
        transfer->m_localError = transfer->m_source->error();
        return CURL_READFUNC_ABORT;
    }
    transfer->touch();
    return static_cast<size_t>(got);
}

int ActiveTransfer::onSeek(void* self, curl_off_t offset, int origin)
{
    auto* transfer = static_cast<ActiveTransfer*>(self);
    // CANTSEEK leaves curl free to find another way, where a plain failure would end the transfer.
    return origin == SEEK_SET && transfer->m_source->seek(offset) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_CANTSEEK;
}

// curl hands over one line per call. The blank line that closes the headers has no colon and is
// passed over. Returning anything but the full length would abort the transfer.
size_t ActiveTransfer::onHeader(char* buffer, size_t size, size_t count, void* self)
{
    auto* transfer = static_cast<ActiveTransfer*>(self);
    const size_t length = size * count;
    const QByteArray line = QByteArray(buffer, static_cast<qsizetype>(length)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new answer: an interim 100 or a followed redirect came before.
        transfer->m_answerHeaders.clear();
    } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
        transfer->m_answerHeaders.append(HttpHeader { line.left(colon).trimmed(), line.mid(colon + 1).trimmed() });
    }
    transfer->touch();
    return length;
}

size_t ActiveTransfer::onWrite(char* buffer, size_t size, size_t count, void* self)
{
    return static_cast<ActiveTransfer*>(self)->write(buffer, size * count);
}

// For first 1000, last 1999 and total 5000 the answer must say "bytes 1000-1999/5000". A missing
// ETag is accepted, a different one is not.
bool ActiveTransfer::beginsPart() const
{
    long status = 0;
    curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
    // Exactly the bytes asked, of the version asked: anything else (a 200
    // with the whole body: the contents changed) ends the download.
    const QByteArray expected = "bytes " + QByteArray::number(m_part->first) + '-' + QByteArray::number(m_part->last)
        + '/' + QByteArray::number(m_part->total);
    const auto range = headerValue(m_answerHeaders, "Content-Range");
    const auto etag = headerValue(m_answerHeaders, "ETag");
    return status == 206 && range && range->trimmed() == expected && (!etag || etag->trimmed() == m_part->validator);
}

// Runs once, before the first body byte is stored. On an error write() stores nothing and ends the
// transfer.
Result<void> ActiveTransfer::beginBody()
{
    if (m_part != nullptr) {
        if (!beginsPart()) {
            return makeURLError(URLErrorBadServerResponse);
        }
        return {};
    }
    if (!m_sink) {
        return {};
    }
    long status = 0;
    curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
    if (auto begun = m_sink->begin(static_cast<int>(status), m_answerHeaders); !begun) {
        return begun.error();
    }
    // The sink does not take this answer for the file; its bytes go to m_body instead.
    if (!m_sink->isWritingFile()) {
        return {};
    }
    curl_off_t length = -1;
    curl_easy_getinfo(m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (m_sink->appendBase() > 0) {
        m_task->postResumed(m_sink->appendBase(), length >= 0 ? m_sink->appendBase() + length : -1);
    }
    // The length covers this answer only, so the append base is added to get the end of the whole
    // file. Without a length there is nothing to divide and the download stays on one connection.
    // m_limit is the file position where this connection's share ends.
    if (m_ranges && length > 0) {
        m_limit = m_ranges->begin(m_url, m_sink->descriptor(), m_sink->path(), m_sink->appendBase(),
            m_sink->appendBase() + length, m_answerHeaders, m_task, m_clock);
    }
    return {};
}

// Returning less than `size` makes curl end the handle with CURLE_WRITE_ERROR. That serves both
// for failures, with m_localError set, and for the planned stop at the limit, with m_reachedLimit
// set.
size_t ActiveTransfer::write(const char* data, size_t size)
{
    touch();
    if (!m_begun) {
        m_begun = true;
        if (auto begun = beginBody(); !begun) {
            m_localError = begun.error();
            return 0;
        }
    }
    if (m_part != nullptr) {
        // The bytes go to the part's start plus what it has written: a part starting at 1000 with
        // 300 bytes in continues at 1300.
        if (!m_part->owner->writePart(m_part->first, m_part->first + m_partWritten, data, static_cast<qint64>(size))) {
            m_localError = m_part->owner->error().value_or(makeURLError(URLErrorBadServerResponse));
            return 0;
        }
        m_partWritten += static_cast<qint64>(size);
        return size;
    }
    if (m_sink && m_sink->isWritingFile()) {
        const qint64 from = m_sink->fileSize();
        // The block that crosses the limit is cut: with the limit at 4096 and the file at 4000, 96
        // of 200 bytes are written and the rest is left to the next part.
        const qint64 taken = m_limit ? std::min<qint64>(static_cast<qint64>(size), *m_limit - from)
                                     : static_cast<qint64>(size);
        if (taken > 0 && !m_sink->write(data, taken)) {
            m_localError = m_sink->error();
            return 0;
        }
        if (m_limit) {
            m_ranges->firstWrote(m_sink->fileSize());
            if (m_sink->fileSize() >= *m_limit) {
                // Its share is in; the parts bring the rest. Ends the handle.
                m_reachedLimit = true;
                return 0;
            }
        } else if (m_written) {
            m_written(m_sink->path(), from, m_sink->fileSize());
        }
        return size;
    }
    // With a limit of 1000 and 900 bytes held, a block of 300 adds 100 and marks the body
    // truncated. The full size is still returned, so the transfer runs to its end and keeps its
    // status.
    const qsizetype room = std::max<qsizetype>(m_options.answerBodyLimit - m_body.size(), 0);
    const qsizetype kept = std::min<qsizetype>(room, static_cast<qsizetype>(size));
    m_body.append(data, kept);
    m_bodyTruncated = m_bodyTruncated || kept < static_cast<qsizetype>(size);
    return size;
}

int ActiveTransfer::onProgress(
    void* self, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t /*uploadTotal*/, curl_off_t uploaded)
{
    auto* transfer = static_cast<ActiveTransfer*>(self);
    // curl calls this even while nothing moves, so a cancel is noticed on a stalled connection
    // too. A non-zero return aborts the transfer.
    if (transfer->m_task->isCancelRequested()) {
        return 1;
    }
    if ((transfer->m_sink && !transfer->m_begun) || transfer->m_part != nullptr) {
        return 0; // no body yet (a resumed answer is told first), or a part: its download tells
    }
    const TransferProgress progress = transfer->progressNow(downloaded, downloadTotal, uploaded);
    if (progress == transfer->m_lastProgress) {
        return 0;
    }
    // Recorded even when the interval holds the report back, so that finalProgress() can still
    // deliver it.
    transfer->m_lastProgress = progress;
    const auto now = transfer->m_clock.monotonicNow();
    if (!transfer->m_progressTold || now - transfer->m_lastProgressAt >= transfer->m_options.progressInterval) {
        transfer->m_progressTold = true;
        transfer->m_lastProgressAt = now;
        transfer->m_toldProgress = progress;
        transfer->m_task->postProgress(progress);
    }
    return 0;
}

// Gives the last state if it was never told: with 900 reported and 1000 reached within the
// interval, it returns 1000. For a split download finish() refreshes that state, so the value is
// only final after it.
std::optional<TransferProgress> ActiveTransfer::finalProgress() const
{
    if (m_progressTold && m_toldProgress == m_lastProgress) {
        return std::nullopt;
    }
    return m_lastProgress;
}

// Takes the code the handle ended with; false means there are no parts to wait for. A write error
// at the limit is success for this connection, unless a cancel or timeout came as well. Any other
// end is passed on as a failure. The -999 used when no local error exists does not hide a curl
// failure, because finish() looks at the code before it asks m_ranges.
bool ActiveTransfer::awaitsParts(CURLcode code)
{
    if (!m_limit) {
        return false;
    }
    const bool shareIn = m_reachedLimit && code == CURLE_WRITE_ERROR && !m_task->isCancelRequested() && !m_timedOut;
    std::optional<Error> failure;
    if (!shareIn) {
        failure = m_localError.value_or(makeURLError(URLErrorCancelled));
    }
    m_ranges->firstEnded(std::move(failure));
    return true;
}

bool ActiveTransfer::partsSettled() const
{
    return !m_limit || m_ranges->settled();
}

void ActiveTransfer::cancelParts()
{
    if (m_limit) {
        m_ranges->cancel();
    }
}

TransferResult ActiveTransfer::finish(CURLcode code)
{
    if (m_limit) {
        if (m_reachedLimit && code == CURLE_WRITE_ERROR) {
            code = CURLE_OK; // the handle ended where its share did
        }
        // The zeros go unused while m_limit is set; the counts come from m_ranges and cover every
        // connection.
        m_lastProgress = progressNow(0, 0, 0);
    }
    TransferResult result;
    long status = 0;
    curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
    result.statusCode = static_cast<int>(status);
    result.headers = m_answerHeaders;
    // The order matters: a cancel, a timeout or a local failure also ends the handle with a
    // general curl code, so the more exact reason is looked at first. The parts' error counts only
    // when this connection itself ended well.
    if (m_task->isCancelRequested()) {
        result.error = makeURLError(URLErrorCancelled);
    } else if (m_timedOut) {
        result.error = makeURLError(URLErrorTimedOut);
    } else if (m_localError) {
        result.error = m_localError;
    } else if (code != CURLE_OK) {
        long osError = 0;
        curl_easy_getinfo(m_easy, CURLINFO_OS_ERRNO, &osError);
        result.error = makeURLError(urlErrorCodeFor(code, osError));
    } else if (m_limit) {
        result.error = m_ranges->error();
    }
    if (m_sink) {
        if (!result.error && !m_begun) {
            // An answer without a body still decides what becomes of the file.
            m_begun = true;
            if (auto begun = m_sink->begin(result.statusCode, m_answerHeaders); !begun) {
                result.error = begun.error();
            }
        }
        if (!result.error && m_sink->isWritingFile()) {
            m_sink->keep();
            // Parts finish out of order, so a split file may have gaps. Only the unbroken run from
            // the start can be resumed: with 0 to 4000 and 6000 to 8000 in, that is 4000. The sink
            // is kept so the partial file stays for the resume data.
            result.file = m_sink->path();
        } else if ((result.resumeData = m_sink->resumeData(
                        m_url, m_limit ? std::optional<qint64>(m_ranges->contiguousEnd()) : std::nullopt))) {
            m_sink->keep();
        }
    }
    // The memory body goes along whenever no finished file is handed over: for uploads, in-memory
    // downloads and failures, where it can hold the server's explanation.
    if (!m_sink || !m_sink->isWritingFile() || result.error) {
        result.body = m_body;
        result.bodyTruncated = m_bodyTruncated;
    }
    return result;
}

} // namespace tessra::network
