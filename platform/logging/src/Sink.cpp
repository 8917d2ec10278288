/*
 * Gives sinks their level threshold and turns messages into lines: consume formats, escapes,
 * encodes as UTF-8 and hands the bytes to the subclass's writeLine. A null formatter is replaced
 * by DefaultFormatter, so consume can use it unchecked.
 */
#include "tessra/logging/Sink.h"

namespace tessra::logging {

Sink::Sink(Level threshold)
    : m_threshold(threshold)
{
}

QString escapeLineBreaks(const QString& text)
{
    if (!text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')))
        return text;
    QString escaped;
    // Each break grows from one character to two, so eight fit before the string must grow again.
    escaped.reserve(text.size() + 8);
    for (const QChar character : text) {
        if (character == QLatin1Char('\r'))
            escaped += QStringLiteral("\\r");
        else if (character == QLatin1Char('\n'))
            escaped += QStringLiteral("\\n");
        else
            escaped += character;
    }
    return escaped;
}

LineSink::LineSink(std::shared_ptr<const Formatter> formatter, Level threshold)
    : Sink(threshold)
    , m_formatter(formatter ? std::move(formatter) : std::make_shared<DefaultFormatter>())
{
}

std::shared_ptr<const Formatter> LineSink::formatter() const
{
    const std::lock_guard lock(m_formatterMutex);
    // The returned copy keeps the formatter alive for a consume under way while setFormatter swaps
    // it, and formatting runs outside the lock.
    return m_formatter;
}

void LineSink::setFormatter(std::shared_ptr<const Formatter> formatter)
{
    const std::lock_guard lock(m_formatterMutex);
    m_formatter = formatter ? std::move(formatter) : std::make_shared<DefaultFormatter>();
}

void LineSink::consume(const LogMessage& message)
{
    // The whole line is escaped, so neither the text nor a label nor a custom
    // formatter can break a message over two lines.
    writeLine(message, escapeLineBreaks(formatter()->format(message)).toUtf8());
}

} // namespace tessra::logging
