// IDR_MAINFRAME: the application icon, drawn at 48, 32 and 16 pixels.
#pragma once

#include <QIcon>

QIcon ApplicationIcon();
