/*
 * Keeps styled text as ordered runs that can be joined as plain text, cut to a pixel width or
 * written as HTML spans. Cutting yields another attributed string, and palette roles become
 * colours only when the HTML is written, so the same runs follow whichever palette is passed.
 */
#include "tessra/appkit/AttributedString.h"

#include <QFontMetrics>

#include <algorithm>

#include <QApplication>

namespace tessra::appkit {

QFont systemFont(int points)
{
    QFont font = QApplication::font();
    // Set in pixels because elided() and toHtml() read pixelSize(), which is -1 for a font sized
    // in points.
    font.setPixelSize(points);
    return font;
}

QColor TextColor::resolved(const QPalette& palette) const
{
    return role ? palette.color(*role) : fixed;
}

void AttributedString::append(TextRun run)
{
    m_runs.push_back(std::move(run));
}

QString AttributedString::string() const
{
    QString text;
    for (const TextRun& run : m_runs) {
        text += run.text;
    }
    return text;
}

AttributedString AttributedString::elided(int width) const
{
    AttributedString shown;
    int left = width;
    for (const TextRun& run : m_runs) {
        // Measured in the family and size toHtml writes.
        QFont font(run.font.family());
        font.setPixelSize(run.font.pixelSize() > 0 ? run.font.pixelSize() : 13);
        const QFontMetrics metrics(font);
        const int advance = metrics.horizontalAdvance(run.text);
        if (advance <= left) {
            shown.append(run);
            left -= advance;
            continue;
        }
        TextRun cut = run;
        // With width 100 and runs of 60 and 70 pixels, the first leaves 40, the second is cut to
        // 40 and later runs are dropped.
        cut.text = metrics.elidedText(run.text, Qt::ElideRight, std::max(left, 0));
        if (cut.text.isEmpty()) {
            // Keeps the cut visible even where no width is left for any text.
            cut.text = QStringLiteral("\u2026");
        }
        shown.append(std::move(cut));
        break;
    }
    return shown;
}

QString AttributedString::toHtml(const QPalette& palette) const
{
    QString html;
    for (const TextRun& run : m_runs) {
        // Family names come from the font system, not from the text shown.
        html += QStringLiteral("<span style=\"color:%1; font-family:'%2'; font-size:%3px;\">%4</span>")
                    .arg(run.color.resolved(palette).name(QColor::HexArgb),
                        run.font.family().toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&#39;")),
                        QString::number(run.font.pixelSize() > 0 ? run.font.pixelSize() : 13),
                        run.text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")));
    }
    return html;
}

} // namespace tessra::appkit
