#include "desktop/QuillmarXPApp.h"

#include <QApplication>
#include <QTranslator>

#include "desktop/DesktopTexts.h"
#include "desktop/QtTranslations.h"
#include "desktop/QuillmarXPDlg.h"
#include "desktop/TerminationSignals.h"

bool CQuillmarXPApp::InitInstance(int& argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(texts::kProgramName));
    QTranslator qtTexts;
    InstallQtTranslations(qtTexts);
    CQuillmarXPDlg dialog;
    const CTerminationSignals endRequests([&dialog] { dialog.OnEndRequest(); });
    dialog.OnCommandLine(QApplication::arguments().mid(1));
    dialog.exec();
    return false;
}
