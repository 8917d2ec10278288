/*
 * Sends prepared REST requests through a network thread of its own and hands back the answers as
 * parsed JSON objects. send() wraps a request in a task, enters it in a shared table and passes it
 * to the bulk-transfer layer or to the Qt manager; the task's finish takes it out of the table
 * again and has the body read on the global pool, where the caller's block also runs. stop() marks
 * the table and cancels what it lists, and a call sent afterwards ends as cancelled without
 * reaching the service.
 */
#include "tessra/zvwsdk/RestTransport.h"

#include "Answers.h"
#include "NetworkThread.h"

#include <tessra/foundation/ElasticPool.h>
#include <tessra/zvwsdk/ZVWErrors.h>

#include <mutex>
#include <unordered_map>
#include <vector>

namespace tessra::zvwsdk {

// The calls in flight, for stop(); a call's end removes it.
struct RestTransport::Calls {
    std::mutex mutex;
    bool stopped = false;
    // Weak, so the table never keeps a finished task alive; the task's block in turn holds the
    // table weakly, and a late end may find it gone.
    std::unordered_map<quint64, std::weak_ptr<detail::Task>> inFlight;
};

RestTransport::RestTransport(logging::Logger logger)
    : m_logger(std::move(logger))
    , m_network(std::make_unique<detail::NetworkThread>(m_logger))
    , m_calls(std::make_shared<Calls>())
{
}

RestTransport::~RestTransport() = default;

RestCall RestTransport::send(RestRequest request, RestAnswerBlock done)
{
    const quint64 id = ++m_lastId;
    auto task = std::make_shared<detail::Task>(id, QString::fromLatin1(request.method), request.url.path(), false,
        [id, calls = std::weak_ptr<Calls>(m_calls), method = request.method, url = request.url, logger = m_logger,
            done = std::move(done)](const detail::RawAnswer& raw) {
            if (const auto alive = calls.lock()) {
                std::lock_guard lock(alive->mutex);
                alive->inFlight.erase(id);
            }
            // Read on the pool: the network thread goes on with the other
            // answers (pages asked for together are read side by side).
            foundation::globalQueue().post([raw, method, url, logger, done] {
                // A name that is no UTF-8 fails only the record that holds it.
                foundation::Result<foundation::Dictionary> result
                    = detail::readAnswer(raw, foundation::InvalidUtf8::becomesData);
                if (result.ok()) {
                    TESSRA_LOG_DEBUG(logger, "send",
                        detail::callLabel(method, url) + QStringLiteral(": ") + QString::number(raw.status));
                } else {
                    const foundation::Error& error = result.error();
                    TESSRA_LOG_INFO(logger, "send",
                        QStringLiteral("%1 failed: %2 %3 %4")
                            .arg(detail::callLabel(method, url), error.domain(), QString::number(error.code()),
                                tessraErrorCode(error).value_or(QString())));
                }
                done(std::move(result));
            });
        });
    TESSRA_LOG_DEBUG(m_logger, "send", detail::callLabel(request.method, request.url));
    // Made while `task` still points to the call: the pointer is moved into the network layer
    // below.
    RestCall call { task };
    {
        // Entering the call and reading `stopped` happen under one lock, so a concurrent stop()
        // either finds the call in the table or is noticed here.
        std::lock_guard lock(m_calls->mutex);
        m_calls->inFlight.emplace(id, task);
        if (m_calls->stopped) {
            task->requestCancel(); // the network thread ends it as cancelled
        }
    }
    if (detail::NetworkThread::travelsInBulk(request)) {
        m_network->submitBulk(std::move(task), std::move(request), detail::answeringThread());
    } else {
        m_network->submit(std::move(task), std::move(request));
    }
    return call;
}

void RestTransport::cancel(const RestCall& call)
{
    // A call that has ended and been released can no longer be locked, and cancelling it does
    // nothing.
    if (std::shared_ptr<detail::Task> task = call.m_task.lock()) {
        m_network->cancel(std::move(task));
    }
}

void RestTransport::stop()
{
    std::vector<std::shared_ptr<detail::Task>> inFlight;
    {
        std::lock_guard lock(m_calls->mutex);
        m_calls->stopped = true;
        for (const auto& [id, task] : m_calls->inFlight) {
            if (auto alive = task.lock()) {
                inFlight.push_back(std::move(alive));
            }
        }
    }
    // Cancelled after the lock is released, because a task's finish takes the same mutex to remove
    // its entry.
    for (auto& task : inFlight) {
        m_network->cancel(std::move(task));
    }
}

} // namespace tessra::zvwsdk
