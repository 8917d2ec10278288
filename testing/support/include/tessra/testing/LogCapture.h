/*
 * Hooks a capturing sink into the shared log system and answers queries from it. The constructor
 * and destructor both reset that one system, so two captures must not overlap. The queries reach
 * the sink through sink().
 */
#pragma once

#include <tessra/logging/CaptureSink.h>
#include <tessra/logging/LogSystem.h>

#include <QStringList>

#include <memory>

namespace tessra::testing {

// Captures what the shared log system delivers while it lives.
class LogCapture {
public:
    LogCapture()
        : sink_(std::make_shared<logging::CaptureSink>())
    {
        logging::LogSystem::shared().reset();
        logging::LogSystem::shared().addSink(sink_);
    }
    ~LogCapture() { logging::LogSystem::shared().reset(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    logging::CaptureSink& sink()
    {
        // Flush on each access, so a query made right after a log call does not depend on delivery
        // timing. A kept reference gets no later flush.
        logging::LogSystem::shared().flush();
        return *sink_;
    }
    int count(logging::Level level, const QString& text) { return sink().count(level, text); }
    QStringList texts(logging::Level level) { return sink().texts(level); }
    // Whether any message of any level contains `fragment`.
    bool anyContains(const QString& fragment)
    {
        for (const logging::LogMessage& message : sink().messages()) {
            if (message.text.contains(fragment)) {
                return true;
            }
        }
        return false;
    }

private:
    std::shared_ptr<logging::CaptureSink> sink_;
};

} // namespace tessra::testing
