#pragma once

#include <tessra/foundation/Error.h>
#include <tessra/foundation/TaskExecutor.h>
#include <tessra/logging/Logger.h>
#include <tessra/zvwsdk/RestTransport.h>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QString>
#include <QSslConfiguration>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class QNetworkAccessManager;
class QTimer;

namespace tessra::network {
class TransferSession;
}

namespace tessra::zvwsdk::detail {

using PreparedRequest = RestRequest;

enum class Ending { Answered, Cancelled, TimedOut, TooLarge };

// What came back for one request, before it is read as an answer.
struct RawAnswer {
    Ending ending = Ending::Answered;
    int status = 0; // 0: no HTTP answer
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    bool certificateRefused = false;
    QByteArray body = {};
    // Why no answer came, as the bulk-transfer layer tells it (already a URL
    // or transfer error); none on the Qt path, which tells `error`.
    std::optional<foundation::Error> transportError = {};
};

// One call in flight. Its finish runs once, whatever ends it first.
class Task {
public:
    Task(quint64 id, QString method, QString path, bool authTask, std::function<void(const RawAnswer&)> onFinish)
        : id(id)
        , method(std::move(method))
        , path(std::move(path))
        , authTask(authTask)
        , m_onFinish(std::move(onFinish))
    {
    }

    void finish(const RawAnswer& answer)
    {
        if (!m_finished.exchange(true)) {
            auto onFinish = std::move(m_onFinish);
            onFinish(answer);
            if (m_unfinished) {
                m_unfinished->fetch_sub(1);
            }
        }
    }
    // Counted by the thread it was submitted to until its finish has returned.
    void countIn(std::shared_ptr<std::atomic<int>> unfinished)
    {
        if (!m_unfinished && !m_finished) {
            unfinished->fetch_add(1);
            m_unfinished = std::move(unfinished);
        }
    }

    const quint64 id;
    const QString method;
    const QString path;
    const bool authTask;
    std::atomic<bool> cancelRequested { false };

    // Marks the call cancelled and runs its cancel handler, if it has one.
    void requestCancel()
    {
        std::function<void()> handler;
        {
            std::lock_guard lock(m_cancelMutex);
            cancelRequested = true;
            handler = m_cancelHandler;
        }
        if (handler) {
            handler();
        }
    }
    // What ends the call's transfer; run at once when the call is already cancelled.
    void setCancelHandler(std::function<void()> handler)
    {
        {
            std::lock_guard lock(m_cancelMutex);
            if (!cancelRequested) {
                m_cancelHandler = std::move(handler);
                return;
            }
        }
        handler();
    }

private:
    std::atomic<bool> m_finished { false };
    std::function<void(const RawAnswer&)> m_onFinish;
    std::shared_ptr<std::atomic<int>> m_unfinished;
    std::mutex m_cancelMutex;
    std::function<void()> m_cancelHandler;
};

class NetworkWaker;

// The queue that stands for the transfer thread an answer comes in on
// (ZVWRestClient::answeringThread); what is posted to it runs on the pool.
foundation::TaskExecutor& answeringThread();

// A thread with its own QNetworkAccessManager. Jobs reach it through a
// mutex-guarded queue; Qt carries only the wake-up.
class NetworkThread final : public QThread {
public:
    explicit NetworkThread(logging::Logger logger);
    // Ends the requests still open as cancelled.
    ~NetworkThread() override;

    void submit(std::shared_ptr<Task> task, PreparedRequest request);
    // A GET, POST or PUT over the bulk-transfer layer (libcurl) instead of the
    // Qt manager, which keeps at most six connections per host and reads a
    // plain-HTTP answer's head one byte per system call. The certificates are
    // always verified (no relaxed host); the answer's body is held in memory
    // (at most the request's limit, else 64 MiB). The task finishes on
    // `queue` (the caller's, so that the answer takes no extra hop; on the
    // transfer thread itself for answeringThread()), never inside this call.
    void submitBulk(std::shared_ptr<Task> task, PreparedRequest request, foundation::TaskExecutor& queue);
    // Whether submitBulk takes the request.
    static bool travelsInBulk(const PreparedRequest& request);
    void cancel(std::shared_ptr<Task> task);
    // Later requests open new connections: one accepted under a relaxed
    // certificate check is not reused once the settings withdraw it.
    void forgetConnections();
    bool isCurrent() const { return QThread::currentThread() == this; }
    // A task submitted here has not finished yet (or its finish has not
    // returned, so what it posted may still be on its way).
    bool hasUnfinishedTasks() const { return m_unfinished->load() > 0; }

    // Runs on the thread, for the waker.
    void drain();

protected:
    void run() override;

private:
    // When open requests time out, earliest first. One timer serves them all:
    // a timer per request makes each of Qt's own moveToThread calls on this
    // thread scan every one of them.
    using Deadlines = std::multimap<std::chrono::steady_clock::time_point, quint64>;

    struct Active {
        std::shared_ptr<Task> task = {};
        QNetworkReply* reply = nullptr; // deleted with deleteLater once finished
        Ending ending = Ending::Answered;
        bool certificateRefused = false;
        std::optional<Deadlines::iterator> deadline = {};
    };

    // The body of run(): the manager and the waker live inside it.
    void serve();
    void post(std::function<void()> job);
    void startNow(const std::shared_ptr<Task>& task, const PreparedRequest& request);
    void completeNow(quint64 id);
    void abortNow(quint64 id, Ending ending);
    void addDeadline(quint64 id, std::chrono::milliseconds timeout);
    // Ends the requests whose time is up and sets the timer for the next one.
    void expireDeadlines();
    // The process's trust configuration as Qt takes it, rebuilt when it changes.
    QSslConfiguration sslConfiguration();

    logging::Logger m_logger;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_jobs;
    NetworkWaker* m_waker = nullptr; // lives on the thread while it runs
    bool m_running = false;
    bool m_stopping = false;
    bool m_finished = false; // run() has ended, set last under m_mutex
    std::unique_ptr<network::TransferSession> m_bulk; // made on first use, under m_mutex
    const std::shared_ptr<std::atomic<int>> m_unfinished = std::make_shared<std::atomic<int>>(0);

    // Used on the thread only.
    QNetworkAccessManager* m_manager = nullptr;
    QHash<quint64, Active> m_active;
    Deadlines m_deadlines;
    QTimer* m_deadlineTimer = nullptr;
    std::uint64_t m_trustGeneration = 0;
    QSslConfiguration m_ssl;
};

class NetworkWaker final : public QObject {
    Q_OBJECT
public:
    explicit NetworkWaker(NetworkThread& thread)
        : m_thread(thread)
    {
    }

public Q_SLOTS:
    void drain() { m_thread.drain(); }

private:
    NetworkThread& m_thread;
};

} // namespace tessra::zvwsdk::detail
