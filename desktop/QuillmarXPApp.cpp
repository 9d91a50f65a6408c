#include "desktop/QuillmarXPApp.h"

#include <QApplication>

#include "desktop/DesktopTexts.h"
#include "desktop/QuillmarXPDlg.h"
#include "desktop/TerminationSignals.h"

bool CQuillmarXPApp::InitInstance(int& argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(texts::kProgramName));
    CQuillmarXPDlg dialog;
    const CTerminationSignals endRequests([&dialog] { dialog.OnEndRequest(); });
    dialog.exec();
    return false;
}
