// Draws the program's icon into an icon theme's folders at each size asked for:
//   quillmar_icon_files THEME_DIR ICON_NAME SIZE...  ->  THEME_DIR/SIZExSIZE/apps/ICON_NAME.png
#include <QDir>
#include <QImage>
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "desktop/ApplicationIcon.h"

// Exits with 2 for bad arguments, 1 for a failed write and 0 once every size is on disk. Sizes are
// handled in order, so icons drawn before a bad one stay.
int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: quillmar_icon_files THEME_DIR ICON_NAME SIZE...\n");
        return 2;
    }
    const QString theme = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    for (int i = 3; i < argc; ++i) {
        // Text that does not start with a number gives 0, which the range check turns away.
        const int size = std::atoi(argv[i]);
        if (size < 1 || size > 1024) {
            std::fprintf(stderr, "quillmar_icon_files: %s is no icon size\n", argv[i]);
            return 2;
        }
        // One size fills both %2 marks: 48 gives THEME_DIR/48x48/apps.
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(theme).arg(size);
        const QString file = QStringLiteral("%1/%2.png").arg(folder, name);
        // An existing folder counts as success for mkpath.
        if (!QDir().mkpath(folder) || !ApplicationIconPicture(size).save(file, "PNG")) {
            std::fprintf(stderr, "quillmar_icon_files: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
