#pragma once

#include <tessra/logging/Logger.h>

namespace tessra::classic_upload {

// The upload engine's lines: subsystem "TessraOSX", the component as category.
inline logging::Logger uploadLogger(const QString& category)
{
    return logging::Logger(QStringLiteral("TessraOSX"), category);
}

} // namespace tessra::classic_upload

// Error lines are written before the call returns; the other levels follow
// the log system's asynchronous delivery.
#define UPLOAD_LOG_ERROR(logger, function, text)                                                                       \
    do {                                                                                                               \
        TESSRA_LOG_ERROR(logger, function, text);                                                                      \
        (logger).system().flush();                                                                                     \
    } while (false)
