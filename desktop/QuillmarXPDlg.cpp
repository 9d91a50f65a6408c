#include "desktop/QuillmarXPDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>

#include "desktop/AboutDlg.h"
#include "desktop/ApplicationIcon.h"
#include "desktop/DesktopTexts.h"
#include "desktop/Resources.h"
#include "engine/TranscodeJob.h"

std::atomic<std::uint8_t> g_bEncodeStarted{0};
std::atomic<std::uint8_t> g_bStopRequested{0};

namespace {

// Files and folders alike: a DVD comes as its folder, its VIDEO_TS folder or its image, and the
// engine tells a disc from a movie file.
QStringList LocalFiles(const QMimeData* data)
{
    QStringList files;
    if (!data)
        return files;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile())
            files.append(url.toLocalFile());
    }
    return files;
}

// File managers hand a folder over with a slash at its end; without it the field ends with the
// folder's name, as it ends with a file's.
QString WithoutTrailingSlashes(QString path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

}  // namespace

CQuillmarXPDlg::CQuillmarXPDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      m_hIcon(ApplicationIcon())
{
    BuildControls(*this, kMainDialogTemplate);
    for (QLineEdit* field : findChildren<QLineEdit*>())
        field->installEventFilter(this);
    setAcceptDrops(true);
    connect(Control<QPushButton>(IDC_START), &QPushButton::clicked, this, [this] { OnBnClickedStart(); });
    OnInitDialog();
}

CQuillmarXPDlg::~CQuillmarXPDlg()
{
    // The window is going away under a running encode only when the program is being ended
    // some other way than by closing it: stop the encode so that the file is still finished.
    // A job that is only being configured is stopped too: it then ends at once once it runs.
    m_closing.store(true);
    {
        std::lock_guard lock(m_jobMutex);
        if (m_pJob)
            m_pJob->RequestStop();
    }
    for (std::thread& thread : m_encodeThreads)
        thread.join();
    if (m_pJob) {
        // The dialog is going away: a stopped encode has nobody left to report to.
        (void)m_pJob->CloseComponents();
        m_pJob->DestroyComponents();
    }
}

bool CQuillmarXPDlg::OnInitDialog()
{
    // The About item lives in the context menu (contextMenuEvent): window managers here offer
    // no way to add to the system menu.
    setWindowIcon(m_hIcon);
    SetMessage(texts::kDropPrompt);
    Control<QLineEdit>(IDC_FPS)->clear();
    Control<QCheckBox>(IDC_DEINTERLACE)->setChecked(true);
    Control<QComboBox>(IDC_QUALITY)->setCurrentIndex(0);

    m_pJob = NewJob();
    return true;
}

std::unique_ptr<CTranscodeJob> CQuillmarXPDlg::NewJob()
{
    auto job = std::make_unique<CTranscodeJob>();
    job->CreateComponents();
    m_videoSettings = VideoSettings{};
    m_audioSettings = AudioSettings{};
    job->pathList = m_pathList.data();
    job->videoSettings = &m_videoSettings;
    job->audioSettings = &m_audioSettings;
    return job;
}

void CQuillmarXPDlg::OnSysCommand(unsigned int command)
{
    if ((command & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about(this);
        about.exec();
    }
}

void CQuillmarXPDlg::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    ShowMenuWithAbout(menu, event->globalPos());
}

// The read-only fields have a context menu of their own (Copy, Select All); the About item is
// added to it, so it is reachable wherever the window is right-clicked.
bool CQuillmarXPDlg::eventFilter(QObject* watched, QEvent* event)
{
    auto* field = qobject_cast<QLineEdit*>(watched);
    if (!field || event->type() != QEvent::ContextMenu)
        return QDialog::eventFilter(watched, event);
    std::unique_ptr<QMenu> menu(field->createStandardContextMenu());
    menu->addSeparator();
    ShowMenuWithAbout(*menu, static_cast<QContextMenuEvent*>(event)->globalPos());
    return true;
}

void CQuillmarXPDlg::ShowMenuWithAbout(QMenu& menu, const QPoint& where)
{
    QAction* about = menu.addAction(QString::fromUtf8(texts::kAboutMenuItem));
    about->setData(IDM_ABOUTBOX);
    if (menu.exec(where) == about)
        OnSysCommand(IDM_ABOUTBOX);
}

// Drops are taken as copies only, whatever keys are held: a drag source that deletes the files
// it moved would delete the user's movie.
bool CQuillmarXPDlg::TakeAsCopy(QDropEvent& event) const
{
    if (!acceptDrops() || !(event.possibleActions() & Qt::CopyAction) || LocalFiles(event.mimeData()).isEmpty())
        return false;
    event.setDropAction(Qt::CopyAction);
    event.accept();
    return true;
}

void CQuillmarXPDlg::dragEnterEvent(QDragEnterEvent* event)
{
    TakeAsCopy(*event);
}

void CQuillmarXPDlg::dragMoveEvent(QDragMoveEvent* event)
{
    if (!TakeAsCopy(*event))
        event->ignore();
}

void CQuillmarXPDlg::dropEvent(QDropEvent* event)
{
    if (TakeAsCopy(*event))
        OnDropFiles(LocalFiles(event->mimeData()));
}

void CQuillmarXPDlg::OnDropFiles(const QStringList& files)
{
    if (files.isEmpty() || !m_pJob)
        return;
    const QString movie = WithoutTrailingSlashes(files.first());
    m_szInputPath = QFile::encodeName(movie).toStdString();
    m_pathList[0] = m_szInputPath.c_str();
    if (m_pJob->OpenInput()) {
        setAcceptDrops(false);
        Control<QLineEdit>(IDC_INPUT_FILE)->setText(movie);
        SetMessage(texts::kChooseOutput);
        Control<QPushButton>(IDC_START)->setEnabled(true);
        return;
    }
    // The box is shown once the drop has been answered, so the dragging program is not kept
    // waiting while it is open.
    PostToDialog([this] { ShowUnsupportedFile(); });
}

void CQuillmarXPDlg::OnCommandLine(const QStringList& arguments)
{
    QStringList files;
    for (const QString& argument : arguments) {
        const QUrl url(argument);
        files.append(QFileInfo(url.isLocalFile() ? url.toLocalFile() : argument).absoluteFilePath());
    }
    OnDropFiles(files);
}

void CQuillmarXPDlg::ShowUnsupportedFile()
{
    prompts.showMessage(*this, QString::fromUtf8(texts::kUnsupportedFile));
    SetMessage(texts::kCheckFormatHint);
}

void CQuillmarXPDlg::OnBnClickedStart()
{
    m_encodeThreads.emplace_back(EncodeThreadProc, this);
}

// Closing the window (close box, Escape) during an encode would leave an MP4 file without its
// index, which no player opens: stop the encode as the button does, and close once the job has
// finished the file.
void CQuillmarXPDlg::reject()
{
    if (g_bEncodeStarted.load() == 1 && !m_finished) {
        m_closeWhenFinished = true;
        OnBnClickedStart();
        return;
    }
    QDialog::reject();
}

// A box of ours still open (the file dialog, a message box, the About box) runs an event loop
// inside the dialog's own; it goes first, so that both loops can end. Closing the file dialog
// is a Cancel, so no encode starts from it.
void CQuillmarXPDlg::OnEndRequest()
{
    for (QDialog* box : findChildren<QDialog*>(Qt::FindDirectChildrenOnly)) {
        if (box->isVisible())
            box->reject();
    }
    reject();
}

void CQuillmarXPDlg::RunPostedCalls()
{
    std::deque<std::function<void()>> calls;
    {
        std::lock_guard lock(m_postedMutex);
        calls.swap(m_postedCalls);
    }
    for (std::function<void()>& call : calls)
        call();
}

void CQuillmarXPDlg::SetMessage(const char* text)
{
    Control<QLineEdit>(IDC_MESSAGE)->setText(QString::fromUtf8(text));
}

void CQuillmarXPDlg::ShowFinished(EncodeOutcome outcome)
{
    switch (outcome) {
    case EncodeOutcome::Finished:
        SetMessage(texts::kFinished);
        // The bar follows the packets read and was last moved up to 3 seconds ago.
        Control<QProgressBar>(IDC_PROGRESS)->setValue(Control<QProgressBar>(IDC_PROGRESS)->maximum());
        break;
    case EncodeOutcome::Stopped:
        SetMessage(texts::kStopped);   // the bar keeps the point where the movie was stopped
        break;
    case EncodeOutcome::FileIncomplete:
        SetMessage(texts::kFileIncomplete);
        break;
    case EncodeOutcome::EndedByFailure:
        SetMessage(texts::kEndedByFailure);
        break;
    case EncodeOutcome::SoundLost:
        SetMessage(texts::kSoundLost);
        break;
    case EncodeOutcome::NotOptimized:
        SetMessage(texts::kNotOptimized);
        break;
    }
    auto* start = Control<QPushButton>(IDC_START);
    start->setEnabled(false);
    start->setText(QString::fromUtf8(texts::kFinishedButton));
    m_finished = true;
    if (m_closeWhenFinished)
        reject();
}
