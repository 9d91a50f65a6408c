// quillmar_progress LOG [LABEL]: stands between QuillmarDOS's standard error and a person. The
// trace goes unchanged into LOG; when standard error is a terminal, one line, redrawn four
// times a second, says how far the conversion is. The line is cleared at the end, so that the
// script that started the conversion can say how it ended.
//
// The converter's trace must never block or break: whatever happens to the log or the
// terminal, standard input is read to its end. Ctrl+C is left to the converter, which stops
// and writes its closing lines, and those belong in the log too.
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/TraceProgress.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

int TerminalColumns()
{
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

// One line that never wraps, or the next redraw would start on a line of its own.
void Draw(const std::string& label, const std::string& status)
{
    const std::size_t columns = static_cast<std::size_t>(TerminalColumns()) - 1;
    std::string line = status;
    if (!label.empty() && label.size() + 2 + status.size() <= columns)
        line = label + "  " + status;
    if (line.size() > columns)
        line.resize(columns);
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fputs("usage: quillmar_progress LOG [LABEL] < trace\n", stderr);
        return 2;
    }
    signal(SIGINT, SIG_IGN);
    const std::string label = argc == 3 ? argv[2] : "";
    std::FILE* log = std::fopen(argv[1], "w");
    bool logFailed = log == nullptr;
    if (logFailed)
        std::fprintf(stderr, "quillmar_progress: cannot write %s: %s\n", argv[1], std::strerror(errno));

    const bool terminal = isatty(STDERR_FILENO) != 0;
    const Clock::time_point start = Clock::now();
    Clock::time_point lastDraw = start;
    bool drawn = false;
    CTraceProgress progress;
    std::string pending;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        if (!logFailed && std::fwrite(buffer, 1, static_cast<std::size_t>(got), log) != static_cast<std::size_t>(got)) {
            std::fprintf(stderr, "\nquillmar_progress: cannot write %s: %s\n", argv[1], std::strerror(errno));
            logFailed = true;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t lineStart = 0;
        for (std::size_t end; (end = pending.find('\n', lineStart)) != std::string::npos; lineStart = end + 1)
            progress.TakeLine(std::string_view(pending).substr(lineStart, end - lineStart));
        pending.erase(0, lineStart);

        const Clock::time_point now = Clock::now();
        if (terminal && now - lastDraw >= kRedrawInterval) {
            Draw(label, progress.StatusLine(std::chrono::duration<double>(now - start).count()));
            lastDraw = now;
            drawn = true;
        }
    }
    if (drawn) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
    if (log != nullptr && std::fclose(log) != 0 && !logFailed) {
        std::fprintf(stderr, "quillmar_progress: cannot write %s: %s\n", argv[1], std::strerror(errno));
        logFailed = true;
    }
    return logFailed ? 1 : 0;
}
