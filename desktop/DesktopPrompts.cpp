#include "desktop/DesktopPrompts.h"

#include <QFileDialog>
#include <QMessageBox>

#include "desktop/DesktopTexts.h"

namespace {

std::optional<QString> ChooseOutputFile(QWidget& parent)
{
    // Qt's static open-file dialog insists on an existing file; a dialog object in open mode
    // with any-file selection behaves like the open dialog the program was designed with.
    QFileDialog dialog(&parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    // No filter; a name typed without an extension gets ".mp4".
    dialog.setDefaultSuffix(QString::fromUtf8(texts::kDefaultSuffix));
    dialog.selectFile(QString::fromUtf8(texts::kDefaultOutputName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

void ShowMessage(QWidget& parent, const QString& text)
{
    QMessageBox::information(&parent, QString::fromUtf8(texts::kProgramName), text, QMessageBox::Ok);
}

}  // namespace

DesktopPrompts StandardPrompts()
{
    return {ChooseOutputFile, ShowMessage};
}
