#pragma once

#include <tessra/logging/Logger.h>

namespace tessra::classic_upload {

// The upload engine's lines: subsystem "TessraOSX", the component as category.
inline logging::Logger uploadLogger(const QString& category)
{
    return logging::Logger(QStringLiteral("TessraOSX"), category);
}

// "begin" now and "end" on every way out, at info level.
class ActionLines {
public:
    ActionLines(const logging::Logger& logger, const char* function)
        : logger_(logger)
        , function_(function)
    {
        TESSRA_LOG_INFO(logger_, function_, QStringLiteral("begin"));
    }
    ~ActionLines() { TESSRA_LOG_INFO(logger_, function_, QStringLiteral("end")); }
    ActionLines(const ActionLines&) = delete;
    ActionLines& operator=(const ActionLines&) = delete;

private:
    const logging::Logger& logger_;
    const char* function_;
};

} // namespace tessra::classic_upload

// Error lines are written before the call returns; the other levels follow
// the log system's asynchronous delivery.
#define UPLOAD_LOG_ERROR(logger, function, text)                                                                       \
    do {                                                                                                               \
        TESSRA_LOG_ERROR(logger, function, text);                                                                      \
        (logger).system().flush();                                                                                     \
    } while (false)
