// The dialog's worker threads: the encode (or stop) thread of each button press and the two
// display threads of an encode.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <cstdio>
#include <ctime>
#include <future>

#include "desktop/DesktopTexts.h"
#include "desktop/OutputCheck.h"
#include "desktop/QuillmarXPDlg.h"
#include "desktop/Resources.h"
#include "desktop/StatusTexts.h"
#include "engine/QualityPreset.h"
#include "engine/SameFile.h"
#include "engine/TranscodeJob.h"

namespace {

constexpr std::chrono::milliseconds kAnswerPoll{50};

}  // namespace

void CQuillmarXPDlg::EncodeThreadProc(CQuillmarXPDlg* dialog)
{
    if (g_bEncodeStarted.load() == 1) {
        dialog->RequestStopOnce();
        return;
    }
    const std::optional<EncodeChoices> choices = dialog->AskForOutput();
    if (!choices)
        return;
    dialog->RunEncode(*choices);
}

// A press during the encode: the first one stops it, later ones do nothing.
void CQuillmarXPDlg::RequestStopOnce()
{
    if (g_bStopRequested.exchange(1) == 1)
        return;
    PostToDialog([this] { Control<QPushButton>(IDC_START)->setEnabled(false); });
    std::lock_guard lock(m_jobMutex);
    if (m_pJob)
        m_pJob->RequestStop();
}

// Shows the file dialog on the GUI thread and waits for the answer. Only one press at a time
// gets here: a second press while the file dialog is on its way does nothing.
std::optional<CQuillmarXPDlg::EncodeChoices> CQuillmarXPDlg::AskForOutput()
{
    if (m_choosingOutput.exchange(true))
        return std::nullopt;
    auto answer = std::make_shared<std::promise<std::optional<EncodeChoices>>>();
    std::future<std::optional<EncodeChoices>> chosen = answer->get_future();
    PostToDialog([this, answer] { answer->set_value(ChooseOutputOnGuiThread()); });
    while (chosen.wait_for(kAnswerPoll) != std::future_status::ready) {
        if (m_closing.load())
            return std::nullopt;
    }
    std::optional<EncodeChoices> choices = chosen.get();
    // After OK the encode starts and this stays set: nothing more to choose in this run.
    if (!choices)
        m_choosingOutput.store(false);
    return choices;
}

// The options are read as the file dialog closes: nothing can change them between that and
// the start of the encode, so this is what the user set before pressing.
std::optional<CQuillmarXPDlg::EncodeChoices> CQuillmarXPDlg::ChooseOutputOnGuiThread()
{
    const std::optional<QString> path = prompts.chooseOutputFile(*this);
    if (!path || path->isEmpty())
        return std::nullopt;
    // Writing over the movie being read would destroy it: the user names another file.
    if (IsSameFile(QFile::encodeName(*path).constData(), m_szInputPath.c_str())) {
        SetMessage(texts::kOutputIsInput);
        return std::nullopt;
    }
    return EncodeChoices{QFile::encodeName(*path).toStdString(),
                         Control<QCheckBox>(IDC_HIGH_PROFILE)->isChecked(),
                         Control<QCheckBox>(IDC_BFRAME)->isChecked(),
                         Control<QCheckBox>(IDC_DEINTERLACE)->isChecked(),
                         Control<QComboBox>(IDC_QUALITY)->currentIndex()};
}

void CQuillmarXPDlg::RunEncode(const EncodeChoices& choices)
{
    CTranscodeJob& job = *m_pJob;
    m_szOutputPath = choices.outputPath;
    job.options->outputPath = m_szOutputPath.c_str();
    job.options->highProfile = choices.highProfile ? 1 : 0;
    job.options->useBFrames = choices.useBFrames ? 1 : 0;
    job.options->deinterlace = choices.deinterlace ? 1 : 0;
    ApplyQualityPreset(&job, choices.qualityLevel);

    // The job refuses to start when the input cannot be written as the user expects (an
    // encoder turned its settings down, the file cannot be created). That is no encode: the
    // user learns why and may name another file.
    if (!job.Configure()) {
        std::fputs(texts::kConfigureFailed, stdout);
        std::fflush(stdout);
        ReturnToReady(StartRefusalText(choices.outputPath));
        return;
    }

    g_bEncodeStarted.store(1);
    StartEncodeDisplay(choices);
    std::thread progress;
    std::thread status;
    StartDisplayThreads(progress, status);
    const bool soundKept = job.Run();
    StopDisplayThreads(progress, status);

    const EncodeOutcome outcome = TearDownJob(soundKept);
    PostToDialog([this, outcome] { ShowFinished(outcome); });
}

// A configured job cannot be configured again: a new one opens the same movie, so the dialog is
// as it was after the drop. Should the movie have gone meanwhile, the dialog waits for a drop.
void CQuillmarXPDlg::ReturnToReady(const char* reason)
{
    std::unique_ptr<CTranscodeJob> refused;
    {
        std::lock_guard lock(m_jobMutex);
        refused = std::move(m_pJob);
    }
    // The refused job wrote nothing, so there is no file to report on.
    (void)refused->CloseComponents();
    refused->DestroyComponents();
    refused.reset();

    std::unique_ptr<CTranscodeJob> job = NewJob();
    const bool reopened = job->OpenInput();
    {
        std::lock_guard lock(m_jobMutex);
        m_pJob = std::move(job);
    }
    PostToDialog([this, reason, reopened] {
        SetMessage(reason);
        if (!reopened) {
            Control<QLineEdit>(IDC_INPUT_FILE)->clear();
            Control<QPushButton>(IDC_START)->setEnabled(false);
            setAcceptDrops(true);
        }
    });
    m_choosingOutput.store(false);
}

// The dialog's side of the start: the encoding texts, the options locked, the bar's range.
void CQuillmarXPDlg::StartEncodeDisplay(const EncodeChoices& choices)
{
    PostToDialog([this, path = choices.outputPath] {
        Control<QLineEdit>(IDC_OUTPUT_FILE)->setText(QFile::decodeName(path.c_str()));
        SetMessage(texts::kEncoding);
        Control<QPushButton>(IDC_START)->setText(QString::fromUtf8(texts::kStopButton));
        for (int id : {IDC_HIGH_PROFILE, IDC_BFRAME, IDC_DEINTERLACE, IDC_QUALITY})
            Control<QWidget>(id)->setEnabled(false);
        Control<QProgressBar>(IDC_PROGRESS)->setRange(0, 1000);
    });
}

void CQuillmarXPDlg::StartDisplayThreads(std::thread& progress, std::thread& status)
{
    m_bThreadsRun.store(true);
    progress = std::thread(ProgressThreadProc, this);
    status = std::thread(StatusThreadProc, this);
}

// Wakes both display threads from their sleep, so the end of the encode does not wait for it.
void CQuillmarXPDlg::StopDisplayThreads(std::thread& progress, std::thread& status)
{
    {
        std::lock_guard lock(m_displayMutex);
        m_bThreadsRun.store(false);
    }
    m_displayWake.notify_all();
    progress.join();
    status.join();
}

// The job leaves m_pJob under the lock before it is closed: from then on no display or stop
// thread can reach it. False when the output file is missing or incomplete.
// Closes the file and tells what became of it: what went wrong first, else whether the encode
// was stopped.
CQuillmarXPDlg::EncodeOutcome CQuillmarXPDlg::TearDownJob(bool soundKept)
{
    std::unique_ptr<CTranscodeJob> job;
    {
        std::lock_guard lock(m_jobMutex);
        job = std::move(m_pJob);
    }
    const bool endedByFailure = job->EndedByFailure();
    const bool written = job->CloseComponents();
    const bool notOptimized = job->OptimizeFailed();
    job->DestroyComponents();
    const bool stopped = g_bStopRequested.exchange(1) == 1;
    if (!written)
        return EncodeOutcome::FileIncomplete;
    if (endedByFailure)
        return EncodeOutcome::EndedByFailure;
    if (!soundKept)
        return EncodeOutcome::SoundLost;
    if (notOptimized)
        return EncodeOutcome::NotOptimized;
    return stopped ? EncodeOutcome::Stopped : EncodeOutcome::Finished;
}

// False when the display threads are to end.
bool CQuillmarXPDlg::SleepWhileThreadsRun(std::chrono::milliseconds period)
{
    std::unique_lock lock(m_displayMutex);
    return !m_displayWake.wait_for(lock, period, [this] { return !m_bThreadsRun.load(); });
}

bool CQuillmarXPDlg::JobExists()
{
    std::lock_guard lock(m_jobMutex);
    return m_pJob != nullptr;
}

void CQuillmarXPDlg::ProgressThreadProc(CQuillmarXPDlg* dialog)
{
    if (!dialog->m_bThreadsRun.load())
        return;
    do {
        std::int32_t permille = 0;
        {
            std::lock_guard lock(dialog->m_jobMutex);
            if (!dialog->m_pJob)
                return;
            permille = dialog->m_pJob->ProgressPermille();
        }
        dialog->PostToDialog([dialog, permille] { dialog->Control<QProgressBar>(IDC_PROGRESS)->setValue(permille); });
    } while (dialog->SleepWhileThreadsRun(dialog->progressPeriod) && dialog->JobExists());
}

void CQuillmarXPDlg::StatusThreadProc(CQuillmarXPDlg* dialog)
{
    const std::int64_t start = std::time(nullptr);
    while (dialog->m_bThreadsRun.load()) {
        if (!dialog->SleepWhileThreadsRun(dialog->statusPeriod))
            break;
        double framesPerSecond = 0;
        std::int32_t permille = 0;
        {
            std::lock_guard lock(dialog->m_jobMutex);
            if (!dialog->m_pJob)
                break;
            framesPerSecond = dialog->m_pJob->CurrentFps();
            permille = dialog->m_pJob->ProgressPermille();
        }
        dialog->PostToDialog([dialog, text = FramesPerSecondText(framesPerSecond)] {
            dialog->Control<QLineEdit>(IDC_FPS)->setText(QString::fromStdString(text));
        });
        if (permille == 0)
            continue;
        const std::int64_t elapsed = std::time(nullptr) - start;
        dialog->PostToDialog([dialog, text = TimeLeftText(TimeLeftSeconds(elapsed, permille))] {
            dialog->Control<QLineEdit>(IDC_TIME_LEFT)->setText(QString::fromStdString(text));
        });
    }
    dialog->PostToDialog([dialog, text = TimeLeftText(0)] {
        dialog->Control<QLineEdit>(IDC_TIME_LEFT)->setText(QString::fromStdString(text));
    });
}
