#pragma once

#include <tessra/logging/Formatter.h>
#include <tessra/logging/LogSystem.h>

namespace tessra::classic_app {

// The line format of the classic client and its file-manager extension:
//   "2024-05-06 07:08:09.010 [I] [main] [AppDataMigrator.cpp:42 save()] text "
// Time "yyyy-MM-dd HH:mm:ss.SSS" in the local zone with ASCII digits whatever
// the locale; "U" for a level that is no single flag; "NO FUNCTION" for an
// empty function label; no function at all while the log system's dynamic
// level is exactly Debug; one blank after the text. Give each sink its own.
class LogFormatter final : public logging::Formatter {
public:
    // The log system whose level decides about the function part; it must
    // outlive the formatter.
    explicit LogFormatter(bool disabledTimestamp = false, const logging::LogSystem& system = logging::LogSystem::shared());

    bool disabledTimestamp() const { return disabledTimestamp_; }
    QString format(const logging::LogMessage& message) const override;

private:
    const bool disabledTimestamp_;
    const logging::LogSystem& system_;
};

} // namespace tessra::classic_app
