// IDR_MAINFRAME: the application icon, drawn at 48, 32 and 16 pixels.
#pragma once

#include <QIcon>
#include <QImage>

QIcon ApplicationIcon();
// The icon at any size; the package's icon theme files are drawn with it.
QImage ApplicationIconPicture(int size);
