// QuillmarXP: the desktop converter. Drop a movie on the window, choose the quality, press the
// button and name the output file.
#include "desktop/QuillmarXPApp.h"

CQuillmarXPApp theApp;

int main(int argc, char** argv)
{
    theApp.InitInstance(argc, argv);
    return 0;
}
