// Helpers shared by the tests: media fixtures made with the ffmpeg CLI, child processes with a
// time limit, and capturing what the engine traces on standard error.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

// Path of a generated media fixture, made on first use with the ffmpeg CLI and kept in the
// tests' working directory for later runs. Names are those of the table in TestSupport.cpp.
std::string Fixture(const std::string& name);

// The folder tools/make-dvd-sample.sh fills (disc/, disc.iso with the volume label
// QUILLMAR_SAMPLE, ...; the script's header tells what the titles hold), made once into the
// fixtures folder under a name that follows the scripts making it, so that a changed script
// makes a new sample instead of a stale one being used.
const std::string& DvdSample();

// A fresh empty directory, removed with everything in it when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path; }
    std::string File(const std::string& name) const { return path + "/" + name; }

private:
    std::string path;
};

struct ProcessResult {
    int exitStatus = -1;    // -1 when the child did not exit normally
    int signal = 0;         // the signal that ended it, if any
    bool timedOut = false;
    std::string output;     // standard output
    std::string errors;     // standard error
};

// What a child process may do beyond what the test process may.
struct ProcessLimits {
    // Largest file the child may write (RLIMIT_FSIZE, as on a disk that fills up), with
    // SIGXFSZ ignored so that writes fail instead; 0 for no limit.
    unsigned long long fileSizeBytes = 0;
    // Run as the unprivileged user "nobody" when the tests run as root, so that file
    // permissions apply to the child.
    bool unprivileged = false;
    // Largest address space the child may map (RLIMIT_AS), so that its allocations fail as when
    // memory runs out; 0 for no limit. Useless under AddressSanitizer, whose shadow memory alone
    // is larger.
    unsigned long long addressSpaceBytes = 0;
};

// Runs a program (looked up on PATH) with arguments in `workingDirectory`, without standard
// input, and kills it after `timeoutSeconds`.
ProcessResult RunProcess(const std::vector<std::string>& arguments, const std::string& workingDirectory = ".",
                         int timeoutSeconds = 120, const ProcessLimits& limits = {});

// The same in two steps, for a test that acts on the program while it runs: starts it with its
// standard output and error going to the files named, and Ctrl+C and SIGTERM at their defaults
// (as a shell starts a program in the foreground) ...
pid_t StartProcess(const std::vector<std::string>& arguments, const std::string& workingDirectory,
                   const std::string& outputPath, const std::string& errorsPath, const ProcessLimits& limits = {});
// ... and waits for it, killing it after `timeoutSeconds`; output and errors are left empty.
ProcessResult WaitForProcess(pid_t child, int timeoutSeconds);

struct SignalledRun {
    int exitStatus = -1;    // -1 when the child did not exit normally
    int signal = 0;         // the signal that ended it, if any
    bool triggered = false; // the trigger appeared and the signals were sent
    std::string trace;      // standard error, whole
};

// Runs a program (a path) with arguments in `workingDirectory` and reads its standard error as
// it comes; when `trigger` first appears there, sends the program each of `stopSignals`, 50 ms
// apart. Kills it after `timeoutSeconds`.
SignalledRun RunAndSignal(const std::vector<std::string>& arguments, const std::string& workingDirectory,
                          const std::string& trigger, const std::vector<int>& stopSignals, int timeoutSeconds = 120);

// Captures everything written to file descriptor 2 between construction and Stop().
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    std::string Stop();

private:
    int savedDescriptor = -1;
    std::string capturePath;
};

// The lines of a trace without FFmpeg's own log output (the "Input #0, ..." format summary and
// "[component @ address]" messages).
std::vector<std::string> TraceLines(const std::string& trace);

// The number of the last picture a console trace shows taken into the encode; 0 for none.
int LastPictureTaken(const std::string& trace);

// The end of a long trace, for a failure message.
std::string TraceTail(const std::string& trace);

void WriteFile(const std::string& path, const std::string& contents);
std::string ReadWholeFile(const std::string& path);
bool FileExists(const std::string& path);

}  // namespace testsupport
