// A push button whose caption is set on further lines when it is wider than the button, as the
// main dialog's tall start button needs for its Japanese caption.
#pragma once

#include <QPushButton>
#include <QStringList>

class QFontMetrics;

class WrappingButton : public QPushButton {
    Q_OBJECT

public:
    using QPushButton::QPushButton;

    // Where the caption is drawn.
    QRect CaptionArea() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The caption's lines for a width in pixels. Lines break only at spaces, never inside a word
// (Qt's own wrapping breaks Japanese between any two characters), and a word that is only a
// sign, such as "＆", goes with the word after it. A word wider than the room has a line of its
// own.
QStringList CaptionLines(const QString& caption, const QFontMetrics& metrics, int width);
