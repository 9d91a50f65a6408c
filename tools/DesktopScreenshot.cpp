// Saves a picture of the desktop program's dialog:
//   quillmar_desktop_screenshot OUT.png [MOVIE [SECONDS]]
// With a movie, the dialog is shown as it looks once that movie has been dropped on it; with
// SECONDS as well, the encode is started into "output.mp4" and the picture is taken that many
// seconds in, after which the encode is stopped and finished.
#include <QApplication>
#include <QFile>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "desktop/QuillmarXPDlg.h"
#include "desktop/Resources.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: quillmar_desktop_screenshot OUT.png [MOVIE [SECONDS]]\n", stderr);
        return 2;
    }
    QApplication application(argc, argv);
    CQuillmarXPDlg dialog;
    dialog.prompts.chooseOutputFile = [](QWidget&) -> std::optional<QString> { return QStringLiteral("output.mp4"); };
    dialog.progressPeriod = std::chrono::milliseconds(200);
    dialog.statusPeriod = std::chrono::milliseconds(1000);
    if (argc > 2)
        dialog.OnDropFiles({QFile::decodeName(argv[2])});
    const bool encode = argc > 3;
    const int waitMs = encode ? static_cast<int>(std::atof(argv[3]) * 1000) : 500;

    dialog.show();
    if (encode)
        dialog.Control<QPushButton>(IDC_START)->click();
    QPixmap picture;
    // Give the window system a moment to map and paint the window (and the encode to run).
    QTimer::singleShot(waitMs, &dialog, [&dialog, &picture] {
        picture = dialog.grab();
        dialog.close();   // during an encode this stops it and closes once the file is finished
    });
    application.exec();
    if (!picture.save(QFile::decodeName(argv[1]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%s: %dx%d\n", argv[1], picture.width(), picture.height());
    return 0;
}
