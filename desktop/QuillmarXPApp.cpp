#include "desktop/QuillmarXPApp.h"

#include <QApplication>

#include "desktop/DesktopTexts.h"
#include "desktop/QuillmarXPDlg.h"

bool CQuillmarXPApp::InitInstance(int& argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(texts::kProgramName));
    CQuillmarXPDlg dialog;
    dialog.exec();
    return false;
}
