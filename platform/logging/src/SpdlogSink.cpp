/*
 * Carries finished lines to a spdlog sink, so spdlog does the output while level filtering and
 * layout stay with the base classes. LineSink::consume makes the line and calls writeLine, which
 * wraps it in a spdlog message. Two factories build the standard error and syslog variants.
 */
#include "tessra/logging/SpdlogSink.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/sinks/syslog_sink.h>

#include <syslog.h>

namespace tessra::logging {
namespace {

spdlog::level::level_enum spdlogLevel(Level level)
{
    switch (level) {
    case Level::Error:
        return spdlog::level::err;
    case Level::Warning:
        return spdlog::level::warn;
    case Level::Info:
        return spdlog::level::info;
    case Level::Debug:
        return spdlog::level::debug;
    case Level::Verbose:
        return spdlog::level::trace;
    }
    return spdlog::level::info;
}

} // namespace

SpdlogSink::SpdlogSink(
    std::shared_ptr<spdlog::sinks::sink> target, std::shared_ptr<const Formatter> formatter, Level threshold)
    : LineSink(std::move(formatter), threshold)
    , m_target(std::move(target))
{
    // Our formatter has made the line; spdlog adds only the terminator.
    m_target->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v"));
    // The threshold held by Sink decides what gets through; the target's own level is opened to
    // the lowest so that it holds nothing back.
    m_target->set_level(spdlog::level::trace);
}

SpdlogSink::~SpdlogSink() = default;

void SpdlogSink::flush()
{
    m_target->flush();
}

void SpdlogSink::writeLine(const LogMessage& message, const QByteArray& line)
{
    // The spdlog message only views the bytes of line, which must therefore stay alive until log
    // returns.
    const spdlog::details::log_msg spdlogMessage(spdlog::source_loc {}, spdlog::string_view_t {},
        spdlogLevel(message.level), spdlog::string_view_t(line.constData(), static_cast<size_t>(line.size())));
    m_target->log(spdlogMessage);
}

std::shared_ptr<SpdlogSink> makeStandardErrorSink(std::shared_ptr<const Formatter> formatter, Level threshold)
{
    // The _mt variant does its own locking, as writeLine and flush here take no lock.
    return std::make_shared<SpdlogSink>(
        std::make_shared<spdlog::sinks::stderr_sink_mt>(), std::move(formatter), threshold);
}

std::shared_ptr<SpdlogSink> makeSystemLogSink(
    const QString& identifier, std::shared_ptr<const Formatter> formatter, Level threshold)
{
    // Formatting off: the payload is our line; the sink keeps the identifier openlog() points at.
    auto target = std::make_shared<spdlog::sinks::syslog_sink_mt>(identifier.toStdString(), LOG_PID, LOG_USER, false);
    return std::make_shared<SpdlogSink>(std::move(target), std::move(formatter), threshold);
}

} // namespace tessra::logging
