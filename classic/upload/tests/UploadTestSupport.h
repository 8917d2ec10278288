/*
 * Routes the shared log system into a sink for the life of one object and reads the sink back,
 * flushing before each read so that messages still on their way are counted.
 */
#pragma once

#include <tessra/logging/CaptureSink.h>
#include <tessra/logging/LogSystem.h>

#include <QStringList>

#include <memory>

namespace tessra::classic_upload::testing {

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
    // Not copyable: a copy's destructor would reset the shared log system while the first object
    // was still capturing.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    int count(logging::Level level, const QString& text)
    {
        logging::LogSystem::shared().flush();
        return sink_->count(level, text);
    }
    QStringList texts(logging::Level level)
    {
        logging::LogSystem::shared().flush();
        return sink_->texts(level);
    }
    std::vector<logging::LogMessage> messages()
    {
        logging::LogSystem::shared().flush();
        return sink_->messages();
    }

private:
    std::shared_ptr<logging::CaptureSink> sink_;
};

} // namespace tessra::classic_upload::testing
