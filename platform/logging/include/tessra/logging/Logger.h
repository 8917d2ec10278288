#pragma once

#include "tessra/logging/LogSystem.h"

#include <QString>

namespace tessra::logging {

// A cheap handle naming where messages come from (subsystem, for example the
// program's identifier, and category, for example the type name). Copyable;
// it must not outlive its log system.
class Logger {
public:
    // A logger on the shared log system.
    Logger(QString subsystem, QString category);
    Logger(LogSystem& system, QString subsystem, QString category);

    const QString& subsystem() const { return m_subsystem; }
    const QString& category() const { return m_category; }
    LogSystem& system() const { return *m_system; }

    bool isEnabled(Level level) const { return m_system->isEnabled(level); }
    void log(Level level, SourceLocation location, QString text) const;

private:
    LogSystem* m_system;
    QString m_subsystem;
    QString m_category;
};

} // namespace tessra::logging

// Log through `logger` with the caller's file and line and an explicit function
// label; the text is only built when the level is enabled.
//   TESSRA_LOG_INFO(logger, "handleURLEvent(_:withReplyEvent:)", QStringLiteral("opened"));
#define TESSRA_LOG(logger, level, function, text)                                                                      \
    do {                                                                                                               \
        const ::tessra::logging::Logger& tessraLogger_ = (logger);                                                     \
        if (tessraLogger_.isEnabled(level))                                                                            \
            tessraLogger_.log(level,                                                                                   \
                ::tessra::logging::SourceLocation { QString::fromUtf8(__FILE__), __LINE__, QString(function) },        \
                QString(text));                                                                                        \
    } while (false)

#define TESSRA_LOG_ERROR(logger, function, text) TESSRA_LOG(logger, ::tessra::logging::Level::Error, function, text)
#define TESSRA_LOG_WARNING(logger, function, text) TESSRA_LOG(logger, ::tessra::logging::Level::Warning, function, text)
#define TESSRA_LOG_INFO(logger, function, text) TESSRA_LOG(logger, ::tessra::logging::Level::Info, function, text)
#define TESSRA_LOG_DEBUG(logger, function, text) TESSRA_LOG(logger, ::tessra::logging::Level::Debug, function, text)
#define TESSRA_LOG_VERBOSE(logger, function, text) TESSRA_LOG(logger, ::tessra::logging::Level::Verbose, function, text)
