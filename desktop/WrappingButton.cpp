/*
 * Paints a push button whose caption may take several lines. The style first draws the button
 * without text; CaptionLines then cuts the caption into parts at spaces and fills each line as far
 * as the width from CaptionArea allows, and the joined lines are drawn centred in that same area.
 */
#include "desktop/WrappingButton.h"

#include <QFontMetrics>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <algorithm>

namespace {

bool IsSignOnly(const QString& word)
{
    return std::none_of(word.begin(), word.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

// The words, each sign-only word joined to the one after it.
QStringList BreakableParts(const QString& caption)
{
    QStringList parts;
    QString pending;
    for (const QString& word : caption.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        pending = pending.isEmpty() ? word : pending + QLatin1Char(' ') + word;
        if (!IsSignOnly(word)) {
            parts.append(pending);
            pending.clear();
        }
    }
    // Signs at the end of the caption have no word to join, so they form a part of their own
    // rather than being lost.
    if (!pending.isEmpty())
        parts.append(pending);
    return parts;
}

}  // namespace

QStringList CaptionLines(const QString& caption, const QFontMetrics& metrics, int width)
{
    QStringList lines;
    for (const QString& part : BreakableParts(caption)) {
        const QString longer = lines.isEmpty() ? QString() : lines.last() + QLatin1Char(' ') + part;
        // The joined text is measured with its space: parts 60 and 50 pixels wide do not share a
        // line of 100. The first part opens a line whatever its width.
        if (!lines.isEmpty() && metrics.horizontalAdvance(longer) <= width)
            lines.last() = longer;
        else
            lines.append(part);
    }
    return lines;
}

QRect WrappingButton::CaptionArea() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    const int margin = style()->pixelMetric(QStyle::PM_ButtonMargin, &option, this);
    return rect().adjusted(margin, margin, -margin, -margin);
}

void WrappingButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString caption = option.text;
    // With the text left in, the style would draw the caption too, under the lines drawn below.
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);

    const QRect area = CaptionArea();
    const QString lines = CaptionLines(caption, fontMetrics(), area.width()).join(QLatin1Char('\n'));
    painter.drawItemText(area, Qt::AlignCenter, palette(), isEnabled(), lines, QPalette::ButtonText);
}
