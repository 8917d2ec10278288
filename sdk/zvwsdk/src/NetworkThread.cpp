#include "NetworkThread.h"

#include <tessra/foundation/DispatchQueue.h>
#include <tessra/network/TransferSession.h>
#include <tessra/network/TrustConfiguration.h>
#include <tessra/network/URLError.h>

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>

namespace tessra::zvwsdk::detail {

namespace {

// Answers without a limit of their own are bounded all the same: they are
// held in memory and parsed there, and a hostile or broken service could
// otherwise send more than the process can hold.
constexpr qint64 kAnswerBodyLimit = 64 * 1024 * 1024;

// What a bulk transfer's result is as an answer to read.
RawAnswer answerOf(network::TransferResult result)
{
    RawAnswer answer;
    if (result.error) {
        const bool urlError = result.error->domain() == network::kURLErrorDomain;
        if (urlError && result.error->code() == network::URLErrorCancelled) {
            answer.ending = Ending::Cancelled;
        } else if (urlError && result.error->code() == network::URLErrorTimedOut) {
            answer.ending = Ending::TimedOut;
        } else {
            answer.transportError = result.error;
        }
    } else if (result.bodyTruncated) {
        answer.ending = Ending::TooLarge;
    } else {
        answer.status = result.statusCode;
        answer.body = std::move(result.body);
    }
    return answer;
}

class AnsweringThread final : public foundation::TaskExecutor {
public:
    void post(std::function<void()> task) override { foundation::globalQueue().post(std::move(task)); }
};

} // namespace

foundation::TaskExecutor& answeringThread()
{
    static AnsweringThread queue;
    return queue;
}

NetworkThread::NetworkThread(logging::Logger logger)
    : m_logger(std::move(logger))
{
    // Bulk answers are delivered on the main queue, also the cancellations of
    // the transfers still running when this thread ends: made first, the queue
    // is destroyed after a shared client at exit.
    (void)foundation::mainQueue();
    setObjectName(QStringLiteral("ZVWSDK.network"));
    start();
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [this] { return m_running; });
}

NetworkThread::~NetworkThread()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    quit();
    wait();
    // QThread::wait orders the thread's last writes before the members'
    // destruction, but ThreadSanitizer cannot see it; the flag set under the
    // mutex at the end of run() is the hand-over it does see.
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [this] { return m_finished; });
}

void NetworkThread::run()
{
    serve();
    // Told under the lock: the destructor may end the condition variable as
    // soon as it sees the flag.
    std::lock_guard lock(m_mutex);
    m_finished = true;
    m_ready.notify_all();
}

void NetworkThread::serve()
{
    QNetworkAccessManager manager;
    NetworkWaker waker(*this);
    QTimer deadlineTimer;
    deadlineTimer.setSingleShot(true);
    QObject::connect(&deadlineTimer, &QTimer::timeout, &deadlineTimer, [this] { expireDeadlines(); });
    m_deadlineTimer = &deadlineTimer;
    m_manager = &manager;
    {
        std::lock_guard lock(m_mutex);
        m_waker = &waker;
        m_running = true;
    }
    m_ready.notify_all();
    drain();
    exec();
    {
        std::lock_guard lock(m_mutex);
        m_waker = nullptr;
    }
    // Jobs left behind start nothing now (m_stopping), and the open requests
    // end as cancelled, so that every call still hears back.
    drain();
    const QList<quint64> open = m_active.keys();
    for (quint64 id : open) {
        abortNow(id, Ending::Cancelled);
    }
    m_manager = nullptr;
    m_deadlineTimer = nullptr;
}

void NetworkThread::post(std::function<void()> job)
{
    std::lock_guard lock(m_mutex);
    m_jobs.push_back(std::move(job));
    if (m_waker != nullptr) {
        QMetaObject::invokeMethod(m_waker, "drain", Qt::QueuedConnection);
    }
}

void NetworkThread::drain()
{
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(m_mutex);
            if (m_jobs.empty()) {
                return;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

void NetworkThread::submit(std::shared_ptr<Task> task, PreparedRequest request)
{
    task->countIn(m_unfinished);
    bool stopped = false;
    {
        std::lock_guard lock(m_mutex);
        stopped = m_stopping && m_waker == nullptr;
    }
    if (stopped) {
        task->finish(RawAnswer { .ending = Ending::Cancelled });
        return;
    }
    post([this, task = std::move(task), request = std::move(request)] { startNow(task, request); });
}

void NetworkThread::submitBulk(std::shared_ptr<Task> task, PreparedRequest request, foundation::TaskExecutor& queue)
{
    task->countIn(m_unfinished);
    network::TransferSession* session = nullptr;
    {
        std::lock_guard lock(m_mutex);
        if (!m_stopping) {
            if (!m_bulk) {
                m_bulk = std::make_unique<network::TransferSession>();
            }
            session = m_bulk.get();
        }
    }
    if (session == nullptr || task->cancelRequested) {
        queue.post([task] { task->finish(RawAnswer { .ending = Ending::Cancelled }); });
        return;
    }
    network::HttpHeaders headers;
    for (const auto& [name, value] : std::as_const(request.headers)) {
        headers.append(network::HttpHeader { name, value });
    }
    network::TransferOptions options;
    options.answerBodyLimit = request.maxBodyBytes > 0 ? request.maxBodyBytes : kAnswerBodyLimit;
    options.requestTimeout = request.timeout;
    options.idleTimeout = request.timeout;
    network::TransferHandlers handlers;
    if (&queue == &answeringThread()) {
        handlers.onTransferThread = true;
    } else {
        handlers.queue = &queue;
    }
    handlers.completion = [task](network::TransferResult result) { task->finish(answerOf(std::move(result))); };
    network::TransferTask transfer;
    if (request.method == "POST" || request.method == "PUT") {
        network::UploadRequest upload;
        upload.url = request.url;
        upload.method = request.method == "PUT" ? network::UploadMethod::Put : network::UploadMethod::Post;
        upload.headers = std::move(headers);
        upload.body = network::UploadBody::memory(request.body);
        upload.options = options;
        transfer = session->upload(std::move(upload), std::move(handlers));
    } else {
        network::DownloadRequest download;
        download.url = request.url;
        download.headers = std::move(headers);
        download.keepBodyInMemory = true;
        download.options = options;
        transfer = session->download(std::move(download), std::move(handlers));
    }
    task->setCancelHandler([transfer] { transfer.cancel(); });
}

bool NetworkThread::travelsInBulk(const PreparedRequest& request)
{
    // Not for a host whose invalid certificates the settings accept: only
    // Qt's way lets the one host through.
    if (!request.relaxedHost.isEmpty()) {
        return false;
    }
    return (request.method == "GET" && request.body.isEmpty()) || request.method == "POST" || request.method == "PUT";
}

void NetworkThread::cancel(std::shared_ptr<Task> task)
{
    task->requestCancel();
    post([this, id = task->id] { abortNow(id, Ending::Cancelled); });
}

void NetworkThread::forgetConnections()
{
    post([this] { m_manager->clearConnectionCache(); });
}

void NetworkThread::startNow(const std::shared_ptr<Task>& task, const PreparedRequest& request)
{
    bool stopping = false;
    {
        std::lock_guard lock(m_mutex);
        stopping = m_stopping;
    }
    if (stopping || task->cancelRequested) {
        task->finish(RawAnswer { .ending = Ending::Cancelled });
        return;
    }
    QNetworkRequest networkRequest(request.url);
    for (const auto& [name, value] : request.headers) {
        networkRequest.setRawHeader(name, value);
    }
    // A redirect would carry the bearer token where the settings do not say;
    // the API has none, so one is a malformed answer.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    networkRequest.setSslConfiguration(sslConfiguration());

    QNetworkReply* reply = m_manager->sendCustomRequest(networkRequest, request.method, request.body);
    const quint64 id = task->id;
    m_active.insert(id, Active { .task = task, .reply = reply });

    QObject::connect(reply, &QNetworkReply::sslErrors, reply,
        [this, id, reply, relaxedHost = request.relaxedHost](const QList<QSslError>& errors) {
            const QString host = reply->url().host();
            if (!relaxedHost.isEmpty() && host.compare(relaxedHost, Qt::CaseInsensitive) == 0) {
                QStringList reasons;
                for (const QSslError& error : errors) {
                    reasons << error.errorString();
                }
                TESSRA_LOG_WARNING(m_logger, "sslErrors",
                    QStringLiteral("Accepting an invalid certificate of %1 as the settings allow: %2")
                        .arg(host, reasons.join(QStringLiteral("; "))));
                reply->ignoreSslErrors();
                return;
            }
            auto found = m_active.find(id);
            if (found != m_active.end()) {
                found->certificateRefused = true;
            }
        });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
        [this, id, limit = request.maxBodyBytes > 0 ? request.maxBodyBytes : kAnswerBodyLimit](
            qint64 received, qint64 total) {
            if (received > limit || total > limit) {
                abortNow(id, Ending::TooLarge);
            }
        });
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, id] { completeNow(id); });
    addDeadline(id, request.timeout);
}

void NetworkThread::addDeadline(quint64 id, std::chrono::milliseconds timeout)
{
    const auto found = m_active.find(id);
    // A negative time-out sets none, as a Qt timer refuses one.
    if (found == m_active.end() || timeout < std::chrono::milliseconds(0)) {
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto entry = m_deadlines.emplace(deadline, id);
    found->deadline = entry;
    // Requests mostly share one timeout, so a new one is seldom the earliest
    // and the timer is seldom set again.
    if (entry == m_deadlines.begin()) {
        m_deadlineTimer->start(timeout);
    }
}

void NetworkThread::expireDeadlines()
{
    const auto now = std::chrono::steady_clock::now();
    while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
        // abortNow completes the request, which takes its deadline out.
        const quint64 id = m_deadlines.begin()->second;
        abortNow(id, Ending::TimedOut);
        if (!m_deadlines.empty() && m_deadlines.begin()->second == id) {
            m_deadlines.erase(m_deadlines.begin());
        }
    }
    if (!m_deadlines.empty()) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(m_deadlines.begin()->first - now);
        m_deadlineTimer->start(wait);
    }
}

QSslConfiguration NetworkThread::sslConfiguration()
{
    const std::uint64_t generation = network::TrustConfiguration::generation();
    if (m_ssl.isNull() || generation != m_trustGeneration) {
        const network::TrustConfiguration trust = network::TrustConfiguration::current();
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        if (!trust.isSystemDefault()) {
            QList<QSslCertificate> authorities = trust.caBundlePath.isEmpty()
                ? QSslConfiguration::systemCaCertificates()
                : QSslCertificate::fromPath(trust.caBundlePath, QSsl::Pem);
            authorities += QSslCertificate::fromData(trust.additionalCertificates, QSsl::Pem);
            ssl.setCaCertificates(authorities);
        }
        ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
        if (!m_ssl.isNull()) {
            // Connections verified under the old authorities are not reused.
            m_manager->clearConnectionCache();
        }
        m_ssl = ssl;
        m_trustGeneration = generation;
    }
    return m_ssl;
}

void NetworkThread::abortNow(quint64 id, Ending ending)
{
    auto found = m_active.find(id);
    if (found == m_active.end()) {
        return;
    }
    found->ending = ending;
    QNetworkReply* reply = found->reply;
    // abort() finishes the reply at once, which completes the call.
    reply->abort();
    if (m_active.contains(id)) {
        completeNow(id);
    }
}

void NetworkThread::completeNow(quint64 id)
{
    auto found = m_active.find(id);
    if (found == m_active.end()) {
        return;
    }
    Active active = *found;
    m_active.erase(found);
    if (active.deadline) {
        // A timer left set for this one fires early; expireDeadlines then sets it for the next.
        m_deadlines.erase(*active.deadline);
        if (m_deadlines.empty()) {
            m_deadlineTimer->stop();
        }
    }
    RawAnswer answer;
    answer.ending = active.ending;
    answer.error = active.reply->error();
    answer.certificateRefused = active.certificateRefused;
    if (active.ending == Ending::Answered) {
        answer.status = active.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.body = active.reply->readAll();
    }
    QObject::disconnect(active.reply, nullptr, nullptr, nullptr);
    active.reply->deleteLater();
    active.task->finish(answer);
}

} // namespace tessra::zvwsdk::detail
