#pragma once

#include "tessra/logging/LogMessage.h"

#include <QString>

namespace tessra::logging {

// Turns one message into the text of one line (without the line terminator).
// A formatter serves one sink; sinks call it from the delivery thread only.
// Line sinks escape CR and LF in the result, so a formatter need not.
class Formatter {
public:
    virtual ~Formatter() = default;
    virtual QString format(const LogMessage& message) const = 0;
};

// "2024-05-06 07:08:09.010 [I] [main] [subsystem/category] [File.cpp:42 function] text"
// Time in the local time zone; the subsystem part is left out when both names
// are empty and the function when the label is empty.
class DefaultFormatter final : public Formatter {
public:
    QString format(const LogMessage& message) const override;
};

// "yyyy-MM-dd HH:mm:ss.SSS" of a time stamp in the local time zone.
QString formatTimestamp(Clock::time_point timestamp);

} // namespace tessra::logging
