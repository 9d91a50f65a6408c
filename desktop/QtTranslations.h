// Qt's own texts (the file dialog, the message box's buttons, the fields' context menus) in
// the dialog's language, which is Japanese whatever the system's.
#pragma once

class QTranslator;

// Loads Qt's Japanese translations into `translator` and installs it in the application; the
// translator must outlive every window. False when they are not installed on this system
// (Debian: qt6-translations-l10n); Qt's texts then stay English.
bool InstallQtTranslations(QTranslator& translator);
