// Ctrl+C (SIGINT) and SIGTERM for the console program: the first of them clears the job's
// running flag, so the encode ends at its next packet and the file is still finished; a second
// one, of either kind, takes the default action and ends the program at once.
#pragma once

#include <atomic>

// Points the handler at `runFlag` (null: no job, the handler does nothing) and installs it
// for SIGINT and SIGTERM, for one signal only.
void InstallInterruptHandler(std::atomic<bool>* runFlag);

// Forgets the flag before the job that owns it goes away.
void DetachInterruptHandler();
