#pragma once

#include "tessra/logging/Formatter.h"
#include "tessra/logging/LogMessage.h"

#include <QByteArray>

#include <atomic>
#include <memory>
#include <mutex>

namespace tessra::logging {

// A destination of messages. The log system calls consume() and flush() from
// its delivery thread only, one message at a time, after checking accepts().
class Sink {
public:
    explicit Sink(Level threshold = Level::Verbose);
    virtual ~Sink() = default;
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    Level threshold() const { return m_threshold.load(); }
    void setThreshold(Level threshold) { m_threshold.store(threshold); }
    bool accepts(Level level) const { return passes(level, threshold()); }

    virtual void consume(const LogMessage& message) = 0;
    virtual void flush() { }

private:
    std::atomic<Level> m_threshold;
};

// CR and LF written as the two characters "\r" and "\n", so that one message is one line.
QString escapeLineBreaks(const QString& text);

// A sink that writes one text line per message through its formatter.
class LineSink : public Sink {
public:
    explicit LineSink(std::shared_ptr<const Formatter> formatter, Level threshold = Level::Verbose);

    std::shared_ptr<const Formatter> formatter() const;
    void setFormatter(std::shared_ptr<const Formatter> formatter);

    void consume(const LogMessage& message) final;

protected:
    // One UTF-8 line with no CR or LF in it and without the terminator.
    virtual void writeLine(const LogMessage& message, const QByteArray& line) = 0;

private:
    mutable std::mutex m_formatterMutex;
    std::shared_ptr<const Formatter> m_formatter;
};

} // namespace tessra::logging
