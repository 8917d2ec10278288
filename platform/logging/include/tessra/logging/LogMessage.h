#pragma once

#include "tessra/logging/Level.h"

#include <QString>

#include <chrono>

namespace tessra::logging {

using Clock = std::chrono::system_clock;

// Where a message was logged. The function label is given by the caller (the
// labels quoted in log lines read like "handleURLEvent(_:withReplyEvent:)"),
// so it is not taken from __func__; an empty label means "no function".
struct SourceLocation {
    QString file;
    int line = 0;
    QString function;
};

// One message as the framework hands it to sinks and formatters. The text is
// the caller's, unescaped; line sinks make sure it lands on one line.
struct LogMessage {
    Level level = Level::Info;
    QString text;
    QString subsystem;
    QString category;
    SourceLocation location;
    QString threadLabel;
    Clock::time_point timestamp;

    // The file name without its directories, extension kept.
    QString fileName() const;
};

} // namespace tessra::logging
