#pragma once

#include "tessra/logging/Sink.h"

#include <memory>

namespace spdlog::sinks {
class sink;
}

namespace tessra::logging {

// Hands each formatted line to a spdlog sink, with the message's level mapped
// to spdlog's (error, warn, info, debug, trace); the spdlog sink writes the line as is.
class SpdlogSink : public LineSink {
public:
    SpdlogSink(std::shared_ptr<spdlog::sinks::sink> target, std::shared_ptr<const Formatter> formatter,
        Level threshold = Level::Verbose);
    ~SpdlogSink() override;

    void flush() override;

protected:
    void writeLine(const LogMessage& message, const QByteArray& line) override;

private:
    std::shared_ptr<spdlog::sinks::sink> m_target;
};

// Standard error, which the session's journal collects for programs it starts.
std::shared_ptr<SpdlogSink> makeStandardErrorSink(
    std::shared_ptr<const Formatter> formatter = nullptr, Level threshold = Level::Verbose);

// The system log (syslog(3), which the system journal receives) under `identifier`,
// with priorities from the message levels.
std::shared_ptr<SpdlogSink> makeSystemLogSink(
    const QString& identifier, std::shared_ptr<const Formatter> formatter = nullptr, Level threshold = Level::Verbose);

} // namespace tessra::logging
