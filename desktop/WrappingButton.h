// A push button whose text wraps onto further lines when it is wider than the button, as the
// main dialog's tall start button needs for its Japanese caption.
#pragma once

#include <QPushButton>

class WrappingButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent* event) override;
};
