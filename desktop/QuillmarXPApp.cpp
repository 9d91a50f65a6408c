/*
 * Keeps the application, translator, dialog and signal object on the stack, so they go in reverse
 * order after exec() returns.
 */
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
    // The menu entry's name, by which Wayland desktops find the window's icon and entry.
    QApplication::setDesktopFileName(QStringLiteral(QUILLMAR_APP_ID));
    QTranslator qtTexts;
    InstallQtTranslations(qtTexts);
    CQuillmarXPDlg dialog;
    // Declared after the dialog its callback refers to, so it is destroyed first.
    const CTerminationSignals endRequests([&dialog] { dialog.OnEndRequest(); });
    // Skips the program's name; an empty list opens nothing.
    dialog.OnCommandLine(QApplication::arguments().mid(1));
    dialog.exec();
    return false;
}
