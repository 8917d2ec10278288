#pragma once

#include <QLocale>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace tessra::classic_texts {

enum class ArgumentKind { text, integer, unsignedInteger, number };

// One value inserted into a localized text: a text (for %@), a signed or unsigned
// integer (%d, %ld, %u, %lu ...) or a floating-point number (%f).
class FormatArgument {
public:
    FormatArgument(const QString& text)
        : m_value(text)
    {
    }
    FormatArgument(int integer)
        : m_value(static_cast<qint64>(integer))
    {
    }
    FormatArgument(qint64 integer)
        : m_value(integer)
    {
    }
    FormatArgument(quint64 integer)
        : m_value(integer)
    {
    }
    FormatArgument(float number)
        : m_value(static_cast<double>(number))
    {
    }
    FormatArgument(double number)
        : m_value(number)
    {
    }

    ArgumentKind kind() const;
    const std::variant<QString, qint64, quint64, double>& value() const { return m_value; }

private:
    std::variant<QString, qint64, quint64, double> m_value;
};

// A printf-style text, parsed once: literal runs and placeholders
// "%[n$][-0][width][.precision][l|ll|q](@|d|i|u|f)" and "%%". Positional and
// sequential placeholders cannot be mixed, and each argument is used exactly once,
// so a text's argument kinds are a plain list that can be compared.
class TextFormat {
public:
    // Absent when the text holds a malformed or unsupported placeholder.
    static std::optional<TextFormat> parse(QStringView format);

    // The kinds of the arguments the text takes, in argument order.
    const std::vector<ArgumentKind>& argumentKinds() const { return m_argumentKinds; }
    bool accepts(std::span<const FormatArgument> arguments) const;

    // Single pass: inserted values are never read as format text. Absent when the
    // arguments do not match argumentKinds().
    std::optional<QString> apply(std::span<const FormatArgument> arguments, const QLocale& locale) const;

private:
    struct Segment {
        QString literal;
        int argument = -1; // -1 for a literal segment
        ArgumentKind kind = ArgumentKind::text;
        bool leftAligned = false;
        bool zeroPadded = false;
        int width = 0;
        int precision = -1;
    };

    std::vector<Segment> m_segments;
    std::vector<ArgumentKind> m_argumentKinds;
};

// Formats `text` with `arguments`; when `text` does not take exactly these
// arguments (a faulty translation), formats `fallback` instead, and when that
// fails too, returns `fallback` as it stands.
QString formatWithFallback(
    const QString& text, const QString& fallback, std::span<const FormatArgument> arguments, const QLocale& locale);

} // namespace tessra::classic_texts
