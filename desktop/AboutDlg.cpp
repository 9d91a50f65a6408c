/*
 * Fills a dialog from a template and lets its OK button close it as accepted.
 */
#include "desktop/AboutDlg.h"

#include <QPushButton>

#include "desktop/DialogTemplate.h"
#include "desktop/Resources.h"

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    BuildControls(*this, kAboutDialogTemplate);
    // The search goes by object name, so it must follow BuildControls.
    if (auto* ok = findChild<QPushButton*>(ControlName(IDOK)))
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
