// CQuillmarXPDlg: the program's one dialog (IDD_MAIN_DIALOG) and its worker threads.
//
// The user drops a movie on the dialog, picks a quality level and three switches, presses the
// button and names the output file; the encode then runs on a worker thread while two display
// threads move the progress bar (every 3 s) and show the frame rate and the time left (every
// 10 s). A second press stops the encode, which still ends in a complete MP4 file. One encode
// per program run: once it has ended the dialog only shows the result.
//
// Threads and what they may touch:
//   - the GUI thread owns every widget, handles drops (opening the input on the job) and starts
//     one EncodeThreadProc per button press;
//   - worker threads change widgets only by posting functors with copied arguments to the GUI
//     thread; they never wait for it except for the file dialog's answer, and that wait gives
//     up when the dialog goes away;
//   - the encode thread owns the job. Display threads and stop requests reach the job only
//     under m_jobMutex and only while m_pJob is set; the teardown first wakes and joins the
//     display threads, then takes the job out under that lock and only then closes it.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QStringList>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/DesktopPrompts.h"
#include "desktop/DialogTemplate.h"
#include "common/EncodingSettings.h"

class CTranscodeJob;
class QMenu;

// Process-wide, 0 at start and never cleared: one encode per program run.
extern std::atomic<std::uint8_t> g_bEncodeStarted;
extern std::atomic<std::uint8_t> g_bStopRequested;

class CQuillmarXPDlg : public QDialog {
    Q_OBJECT

public:
    explicit CQuillmarXPDlg(QWidget* parent = nullptr);
    ~CQuillmarXPDlg() override;

    bool OnInitDialog();
    void OnSysCommand(unsigned int command);
    void OnDropFiles(const QStringList& files);
    // The program's arguments after its name: a movie named there (by a launcher's "Open with",
    // as a path or a file URL) is taken as if it had been dropped.
    void OnCommandLine(const QStringList& arguments);
    void OnBnClickedStart();
    // The program is asked to end (a signal): as the close box, after closing any box of ours
    // that is open.
    void OnEndRequest();

    static void EncodeThreadProc(CQuillmarXPDlg* dialog);
    static void ProgressThreadProc(CQuillmarXPDlg* dialog);
    static void StatusThreadProc(CQuillmarXPDlg* dialog);

    template <class Widget>
    Widget* Control(int id) const { return findChild<Widget*>(ControlName(id)); }

    // Set before the first press; tests answer them and shorten the display periods.
    DesktopPrompts prompts = StandardPrompts();
    std::chrono::milliseconds progressPeriod{3000};
    std::chrono::milliseconds statusPeriod{10000};

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;

private:
    // Runs the functors workers posted, on the GUI thread.
    Q_INVOKABLE void RunPostedCalls();

    // What the user chose for the encode, read on the GUI thread when the file dialog closes.
    struct EncodeChoices {
        std::string outputPath;
        bool highProfile;
        bool useBFrames;
        bool deinterlace;
        int qualityLevel;
    };

    template <class Function>
    void PostToDialog(Function&& function);
    void SetMessage(const char* text);
    bool TakeAsCopy(QDropEvent& event) const;
    void ShowMenuWithAbout(QMenu& menu, const QPoint& where);

    std::optional<EncodeChoices> AskForOutput();
    std::optional<EncodeChoices> ChooseOutputOnGuiThread();
    void RequestStopOnce();
    void RunEncode(const EncodeChoices& choices);
    std::unique_ptr<CTranscodeJob> NewJob();
    void ReturnToReady(const char* reason);
    void StartEncodeDisplay(const EncodeChoices& choices);
    void StartDisplayThreads(std::thread& progress, std::thread& status);
    void StopDisplayThreads(std::thread& progress, std::thread& status);
    bool SleepWhileThreadsRun(std::chrono::milliseconds period);
    bool JobExists();
    enum class EncodeOutcome { Finished, Stopped, FileIncomplete, EndedByFailure, SoundLost, NotOptimized };
    EncodeOutcome TearDownJob(bool soundKept);
    void ShowFinished(EncodeOutcome outcome);
    void ShowUnsupportedFile();

    QIcon m_hIcon;
    std::unique_ptr<CTranscodeJob> m_pJob;
    std::mutex m_jobMutex;                  // held by display and stop threads while they use the job
    std::string m_szInputPath;              // whole paths, any length
    std::string m_szOutputPath;
    std::array<const char*, 2> m_pathList{};
    VideoSettings m_videoSettings{};
    AudioSettings m_audioSettings{};

    std::atomic<bool> m_bThreadsRun{false};
    std::mutex m_displayMutex;              // pairs with m_displayWake to end the display sleeps
    std::condition_variable m_displayWake;

    std::vector<std::thread> m_encodeThreads;   // GUI thread only; joined by the destructor
    std::atomic<bool> m_choosingOutput{false};
    std::atomic<bool> m_closing{false};
    bool m_finished = false;                // GUI thread only
    bool m_closeWhenFinished = false;       // GUI thread only
    std::mutex m_postedMutex;
    std::deque<std::function<void()>> m_postedCalls;
};

// Queued, never blocking: the GUI thread joins the workers, so a worker waiting for it could
// wait forever. A functor still queued when the dialog is destroyed is dropped with it.
// The functors travel through a queue of ours under a standard mutex rather than inside Qt's
// queued call, whose hand-off between threads ThreadSanitizer cannot see in Debian's Qt; the
// queued call only wakes the GUI thread.
template <class Function>
void CQuillmarXPDlg::PostToDialog(Function&& function)
{
    {
        std::lock_guard lock(m_postedMutex);
        m_postedCalls.emplace_back(std::forward<Function>(function));
    }
    QMetaObject::invokeMethod(this, "RunPostedCalls", Qt::QueuedConnection);
}
