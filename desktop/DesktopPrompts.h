// The two modal boxes the dialog shows, behind function objects so that tests can answer them
// without a user: the output file dialog and the message box.
#pragma once

#include <QString>
#include <functional>
#include <optional>

class QWidget;

struct DesktopPrompts {
    // The output path, or nothing when the user cancels.
    std::function<std::optional<QString>(QWidget& parent)> chooseOutputFile;
    // A message box with an OK button, captioned with the program's name.
    std::function<void(QWidget& parent, const QString& text)> showMessage;
};

// The real boxes. The file dialog has the open style, so it accepts a name that does not exist
// yet and takes an existing file without asking; "output.mp4" is offered.
DesktopPrompts StandardPrompts();
