// One encode, either through the desktop program's dialog or directly on the engine on the
// calling thread, as the console program runs it: same movie, same settings (a quality level
// with the dialog's default boxes), same writer. Prints "MODE ELAPSED PROCESSOR GAP": seconds,
// and for the dialog the longest gap between its event loop iterations in milliseconds.
// One encode per process: the desktop program allows one per run.
//   quillmar_desktop_bench engine|dialog MOVIE OUTPUT [LEVEL] [-platform offscreen]
// The engine's trace goes to standard error; send it away for quiet figures.
#include <sys/resource.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/DesktopTexts.h"
#include "desktop/QuillmarXPDlg.h"
#include "desktop/Resources.h"
#include "engine/QualityPreset.h"
#include "engine/TranscodeJob.h"

namespace {

struct Figures {
    double elapsed;
    double processor;
};

double ProcessorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

template <class Run>
Figures Measure(Run&& run)
{
    const auto start = std::chrono::steady_clock::now();
    const double processorStart = ProcessorSeconds();
    run();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            ProcessorSeconds() - processorStart};
}

// What the dialog does, on the calling thread: the dialog's default boxes (deinterlace on).
void EncodeOnEngine(const std::string& movie, int level, const std::string& output)
{
    const char* pathList[2] = {movie.c_str(), nullptr};
    VideoSettings video{};
    AudioSettings audio{};
    CTranscodeJob job;
    job.CreateComponents();
    job.pathList = pathList;
    job.videoSettings = &video;
    job.audioSettings = &audio;
    if (job.OpenInput()) {
        job.options->outputPath = output.c_str();
        job.options->highProfile = 0;
        job.options->useBFrames = 0;
        job.options->deinterlace = 1;
        ApplyQualityPreset(&job, level);
        // The figures are the time taken; the trace says why an encode stopped short.
        if (job.Configure())
            (void)job.Run();
    }
    (void)job.CloseComponents();
    job.DestroyComponents();
}

qint64 EncodeThroughDialog(const std::string& movie, int level, const std::string& output)
{
    CQuillmarXPDlg dialog;
    dialog.prompts.chooseOutputFile = [&output](QWidget&) -> std::optional<QString> {
        return QFile::decodeName(output.c_str());
    };
    dialog.show();
    dialog.OnDropFiles({QFile::decodeName(movie.c_str())});
    dialog.Control<QComboBox>(IDC_QUALITY)->setCurrentIndex(level);

    QElapsedTimer sinceLast;
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceLast.restart()); });
    sinceLast.start();
    ticker.start();
    auto* start = dialog.Control<QPushButton>(IDC_START);
    start->click();
    // An event loop like the program's own, left once the dialog shows the finished state.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (start->text() == QString::fromUtf8(texts::kFinishedButton))
            loop.quit();
    });
    poll.start(50);
    loop.exec();
    return longestGap;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc < 4 || (std::string(argv[1]) != "engine" && std::string(argv[1]) != "dialog")) {
        std::fputs("usage: quillmar_desktop_bench engine|dialog MOVIE OUTPUT [LEVEL]\n", stderr);
        return 2;
    }
    const bool onDialog = std::string(argv[1]) == "dialog";
    const std::string movie = std::filesystem::absolute(argv[2]).string();
    const std::string output = std::filesystem::absolute(argv[3]).string();
    const int level = argc > 4 ? std::atoi(argv[4]) : 0;

    qint64 longestGap = -1;
    const Figures figures = Measure([&] {
        if (onDialog)
            longestGap = EncodeThroughDialog(movie, level, output);
        else
            EncodeOnEngine(movie, level, output);
    });
    std::printf("%s %.3f %.3f %lld\n", argv[1], figures.elapsed, figures.processor, longestGap);
    return 0;
}
