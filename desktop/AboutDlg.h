// CAboutDlg: the About box (IDD_ABOUTBOX), shown modally from the dialog's About item.
#pragma once

#include <QDialog>

class CAboutDlg : public QDialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
