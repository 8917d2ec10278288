#include "tessra/zvwsdk/RestTransport.h"

#include "Answers.h"
#include "NetworkThread.h"

#include <tessra/zvwsdk/ZVWErrors.h>

namespace tessra::zvwsdk {

RestTransport::RestTransport(logging::Logger logger)
    : m_logger(std::move(logger))
    , m_network(std::make_unique<detail::NetworkThread>(m_logger))
{
}

RestTransport::~RestTransport() = default;

RestCall RestTransport::send(RestRequest request, RestAnswerBlock done)
{
    auto task = std::make_shared<detail::Task>(++m_lastId, QString::fromLatin1(request.method), request.url.path(),
        false, [method = request.method, url = request.url, logger = m_logger, done = std::move(done)](
                   const detail::RawAnswer& raw) {
            foundation::Result<foundation::Dictionary> result = detail::readAnswer(raw);
            if (result.ok()) {
                TESSRA_LOG_DEBUG(
                    logger, "send", detail::callLabel(method, url) + QStringLiteral(": ") + QString::number(raw.status));
            } else {
                const foundation::Error& error = result.error();
                TESSRA_LOG_INFO(logger, "send",
                    QStringLiteral("%1 failed: %2 %3 %4")
                        .arg(detail::callLabel(method, url), error.domain(), QString::number(error.code()),
                            tessraErrorCode(error).value_or(QString())));
            }
            done(std::move(result));
        });
    TESSRA_LOG_DEBUG(m_logger, "send", detail::callLabel(request.method, request.url));
    RestCall call { task };
    m_network->submit(std::move(task), std::move(request));
    return call;
}

void RestTransport::cancel(const RestCall& call)
{
    if (std::shared_ptr<detail::Task> task = call.m_task.lock()) {
        m_network->cancel(std::move(task));
    }
}

} // namespace tessra::zvwsdk
