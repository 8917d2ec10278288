#pragma once

#include "tessra/logging/Sink.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace tessra::logging {

// Records every message it accepts, for tests. Call LogSystem::flush() before
// reading, since delivery is asynchronous.
class CaptureSink final : public Sink {
public:
    explicit CaptureSink(Level threshold = Level::Verbose);

    std::vector<LogMessage> messages() const;
    std::vector<LogMessage> messages(Level level) const;
    // How many messages of `level` have exactly this text.
    int count(Level level, const QString& text) const;
    // The texts of the messages of `level`, in delivery order.
    QStringList texts(Level level) const;
    void clear();

    void consume(const LogMessage& message) override;

private:
    mutable std::mutex m_mutex;
    std::vector<LogMessage> m_messages;
};

} // namespace tessra::logging
