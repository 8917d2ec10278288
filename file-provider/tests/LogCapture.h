#pragma once

#include <tessra/logging/CaptureSink.h>
#include <tessra/logging/LogSystem.h>

#include <memory>

namespace tessra::file_provider::testing {

// Every log line at any level, for the life of the object.
class LogCapture {
public:
    LogCapture()
    {
        auto& logs = logging::LogSystem::shared();
        m_level = logs.level();
        logs.setLevel(logging::Level::Verbose);
        logs.addSink(m_sink);
    }
    ~LogCapture()
    {
        auto& logs = logging::LogSystem::shared();
        logs.flush();
        logs.removeSink(m_sink);
        logs.setLevel(m_level);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The sink once everything logged so far has reached it.
    logging::CaptureSink& sink()
    {
        logging::LogSystem::shared().flush();
        return *m_sink;
    }

private:
    std::shared_ptr<logging::CaptureSink> m_sink = std::make_shared<logging::CaptureSink>(logging::Level::Verbose);
    logging::Level m_level = logging::Level::Info;
};

} // namespace tessra::file_provider::testing
