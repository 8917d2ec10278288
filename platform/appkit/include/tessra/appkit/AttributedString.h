#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

#include <optional>
#include <vector>

namespace tessra::appkit {

// The other platform's points are device-independent pixels here, and its
// system font is the application font: systemFont(13) is that font at 13 px.
QFont systemFont(int points);

// A colour of a text run: a role of the palette it is shown with (so that it
// follows the appearance), or a fixed colour.
struct TextColor {
    std::optional<QPalette::ColorRole> role;
    QColor fixed;

    static TextColor ofRole(QPalette::ColorRole role) { return TextColor { role, QColor() }; }
    static TextColor ofColor(QColor color) { return TextColor { std::nullopt, std::move(color) }; }
    QColor resolved(const QPalette& palette) const;
    bool operator==(const TextColor& other) const = default;
};

// One stretch of text with one colour and one font.
struct TextRun {
    QString text;
    TextColor color;
    QFont font;
};

// Text as a list of runs. Shown through toHtml, whose every run is escaped,
// so that no character of the text is read as markup.
class AttributedString {
public:
    void append(TextRun run);
    const std::vector<TextRun>& runs() const { return m_runs; }
    QString string() const;
    bool isEmpty() const { return m_runs.empty(); }
    // Rich text for a label: one span per run, colours taken from `palette`.
    QString toHtml(const QPalette& palette) const;
    // The runs that fit in `width` pixels as toHtml shows them; the run that
    // overflows ends in "…" and the ones after it are dropped.
    AttributedString elided(int width) const;

private:
    std::vector<TextRun> m_runs;
};

} // namespace tessra::appkit
