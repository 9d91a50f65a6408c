// CQuillmarXPApp: the application object. It sets up Qt, runs the dialog modally and ends the
// program when the dialog closes.
#pragma once

class CQuillmarXPApp {
public:
    // Always false: the program ends once the dialog has closed.
    bool InitInstance(int& argc, char** argv);
};
