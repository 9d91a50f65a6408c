// The desktop program's dialog, driven as a user would: drops, presses, the file dialog's
// answers, and whole encodes checked with ffprobe and a full decode.
//
// The program allows one encode per run (process-wide flags that are never cleared), so CTest
// runs every case in a process of its own.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QContextMenuEvent>
#include <QMimeData>
#include <QProgressBar>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <QtTest>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "MediaChecks.h"
#include "Mp4Boxes.h"
#include "TestSupport.h"
#include "desktop/AboutDlg.h"
#include "desktop/DesktopTexts.h"
#include "desktop/OutputCheck.h"
#include "desktop/QtTranslations.h"
#include "desktop/QuillmarXPDlg.h"
#include "desktop/Resources.h"
#include "desktop/StatusTexts.h"
#include "desktop/TerminationSignals.h"
#include "desktop/WrappingButton.h"

using testsupport::Fixture;

namespace {

constexpr int kEncodeTimeoutMs = 240000;
constexpr std::chrono::milliseconds kFastProgress{20};
constexpr std::chrono::milliseconds kFastStatus{50};
// Progress follows the packets read, and a program stream carries sound up to 0.7 s ahead of
// the pictures: at 30 % of the 6-second fixture the encoder has surely been given pictures.
constexpr int kSomePicturesTaken = 300;

QString Utf8(const char* text)
{
    return QString::fromUtf8(text);
}

// A drag-enter, a drag-move and then a drop of these files, as the window system delivers them.
// True when the dialog took the drop; `taken` is the action it took it with.
bool DropFiles(QWidget& target, const QStringList& paths, Qt::DropActions offered = Qt::CopyAction,
               Qt::KeyboardModifiers keys = Qt::NoModifier, Qt::DropAction* taken = nullptr)
{
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls.append(QUrl::fromLocalFile(path));
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(20, 20), offered, &data, Qt::LeftButton, keys);
    QApplication::sendEvent(&target, &enter);
    if (!enter.isAccepted())
        return false;
    QDragMoveEvent move(QPoint(24, 24), offered, &data, Qt::LeftButton, keys);
    QApplication::sendEvent(&target, &move);
    if (!move.isAccepted() || move.dropAction() != enter.dropAction())
        return false;
    QDropEvent drop(QPointF(24, 24), offered, &data, Qt::LeftButton, keys);
    QApplication::sendEvent(&target, &drop);
    if (taken)
        *taken = drop.dropAction();
    return drop.isAccepted();
}

// Everything written to standard output between construction and Stop().
class StdoutCapture {
public:
    StdoutCapture()
    {
        std::fflush(stdout);
        saved = dup(1);
        const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, 1);
        close(file);
    }
    ~StdoutCapture() { Stop(); }
    std::string Stop()
    {
        if (saved >= 0) {
            std::fflush(stdout);
            dup2(saved, 1);
            close(saved);
            saved = -1;
        }
        return testsupport::ReadWholeFile(path);
    }

private:
    testsupport::TempDir directory;
    std::string path = directory.File("stdout.txt");
    int saved = -1;
};

// The dialog with its boxes answered by the test.
struct DialogUnderTest {
    CQuillmarXPDlg dialog;
    std::vector<std::optional<QString>> outputAnswers;   // the file dialog's answers in turn
    int fileDialogsShown = 0;
    QStringList messages;

    DialogUnderTest()
    {
        dialog.prompts.chooseOutputFile = [this](QWidget&) -> std::optional<QString> {
            const std::size_t turn = static_cast<std::size_t>(fileDialogsShown++);
            return turn < outputAnswers.size() ? outputAnswers[turn] : std::nullopt;
        };
        dialog.prompts.showMessage = [this](QWidget&, const QString& text) { messages.append(text); };
        dialog.progressPeriod = kFastProgress;
        dialog.statusPeriod = kFastStatus;
    }

    WrappingButton* Start() const { return dialog.Control<WrappingButton>(IDC_START); }
    QString Text(int id) const { return dialog.Control<QLineEdit>(id)->text(); }
    QCheckBox* Box(int id) const { return dialog.Control<QCheckBox>(id); }
    QComboBox* Quality() const { return dialog.Control<QComboBox>(IDC_QUALITY); }
    QProgressBar* Progress() const { return dialog.Control<QProgressBar>(IDC_PROGRESS); }
    bool OptionsEnabled() const
    {
        return Box(IDC_HIGH_PROFILE)->isEnabled() || Box(IDC_BFRAME)->isEnabled() ||
               Box(IDC_DEINTERLACE)->isEnabled() || Quality()->isEnabled();
    }

    bool Accept(const std::string& movie) { return DropFiles(dialog, {QString::fromStdString(movie)}); }
    void PressAndName(const std::string& output)
    {
        outputAnswers.push_back(QString::fromStdString(output));
        Start()->click();
    }
};

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qSleep(5);
    }
    return true;
}

bool WaitForFinish(DialogUnderTest& ui)
{
    return WaitUntil([&] { return ui.Start()->text() == Utf8(texts::kFinishedButton); }, kEncodeTimeoutMs);
}


// Where a read-only field draws its text: inside the style's contents rectangle and the text
// margins, less the 2 pixels QLineEdit keeps free at either side and the 1 pixel above and below.
QRect FieldTextArea(const QLineEdit& field)
{
    QStyleOptionFrame option;
    option.initFrom(&field);
    option.rect = field.rect();
    option.lineWidth = field.hasFrame() ? field.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &field) : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    const QRect contents = field.style()->subElementRect(QStyle::SE_LineEditContents, &option, &field);
    return contents.marginsRemoved(field.textMargins()).adjusted(2, 1, -2, -1);
}

// The top of the line a field's text is drawn in, in the dialog's coordinates.
int FieldTextTop(const QLineEdit& field)
{
    QStyleOptionFrame option;
    option.initFrom(&field);
    option.rect = field.rect();
    option.lineWidth = field.hasFrame() ? field.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &field) : 0;
    const QRect area =
        field.style()->subElementRect(QStyle::SE_LineEditContents, &option, &field).marginsRemoved(field.textMargins());
    const int lineHeight = field.fontMetrics().height();
    int top = area.y() + (area.height() - lineHeight + 1) / 2;
    if (field.alignment() & Qt::AlignTop)
        top = area.y() + 1;
    return field.mapToParent(QPoint(0, top)).y();
}

int LabelTextTop(const QLabel& label)
{
    const QRect area = label.contentsRect();
    const QRect text = QStyle::alignedRect(label.layoutDirection(), label.alignment(),
                                           label.fontMetrics().size(0, label.text()), area);
    return label.mapToParent(text.topLeft()).y();
}

// The closed drop-down list's text area.
QRect ListTextArea(const QComboBox& list)
{
    QStyleOptionComboBox option;
    option.initFrom(&list);
    option.rect = list.rect();
    option.editable = false;
    option.frame = true;
    return list.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &list);
}

QLabel* LabelWithText(const QWidget& dialog, const QString& text)
{
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->text() == text)
            return label;
    }
    return nullptr;
}

// How wide a text is in a control, and how much room the control gives it, in pixels.
struct TextFit {
    int needed = 0;
    int room = 0;
    int neededHeight = 0;
    int roomHeight = 0;
};

TextFit MeasureText(QWidget& control, const QString& text)
{
    const QFontMetrics metrics = control.fontMetrics();
    TextFit fit{metrics.horizontalAdvance(text), 0, metrics.height(), 0};
    if (auto* field = qobject_cast<QLineEdit*>(&control)) {
        fit.room = FieldTextArea(*field).width();
        fit.roomHeight = FieldTextArea(*field).height();
    } else if (auto* list = qobject_cast<QComboBox*>(&control)) {
        fit.room = ListTextArea(*list).width();
        fit.roomHeight = ListTextArea(*list).height();
    } else if (auto* box = qobject_cast<QCheckBox*>(&control)) {
        box->setText(text);
        fit.needed = box->sizeHint().width();
        fit.neededHeight = std::max(fit.neededHeight, box->style()->pixelMetric(QStyle::PM_IndicatorHeight));
        fit.room = box->width();
        fit.roomHeight = box->height();
    } else if (auto* button = qobject_cast<WrappingButton*>(&control)) {
        const QRect area = button->CaptionArea();
        const QStringList lines = CaptionLines(text, metrics, area.width());
        fit.needed = 0;
        for (const QString& line : lines)
            fit.needed = std::max(fit.needed, metrics.horizontalAdvance(line));
        fit.neededHeight = static_cast<int>(lines.size()) * metrics.lineSpacing();
        fit.room = area.width();
        fit.roomHeight = area.height();
    } else if (auto* label = qobject_cast<QLabel*>(&control)) {
        fit.room = label->contentsRect().width();
        fit.roomHeight = label->contentsRect().height();
    }
    return fit;
}

}  // namespace

class DesktopDialogTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        if (g_bEncodeStarted.load() != 0)
            QSKIP("an encode already ran in this process: run one case per process (ctest does)");
    }

    void initialState()
    {
        DialogUnderTest ui;
        CQuillmarXPDlg& dialog = ui.dialog;
        QCOMPARE(dialog.windowTitle(), Utf8("QuillmarXP Light"));
        QVERIFY(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(dialog.windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(!(dialog.windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
        QVERIFY(dialog.acceptDrops());
        QVERIFY(!dialog.windowIcon().isNull());
        QCOMPARE(QFontInfo(dialog.font()).family(), QStringLiteral("IPAGothic"));

        QCOMPARE(ui.Text(IDC_MESSAGE), Utf8(texts::kDropPrompt));
        QVERIFY(!ui.Start()->isEnabled());
        QCOMPARE(ui.Start()->text(), Utf8("出力ファイル指定 ＆ エンコード開始"));
        QVERIFY(ui.Text(IDC_INPUT_FILE).isEmpty());
        QVERIFY(ui.Text(IDC_OUTPUT_FILE).isEmpty());
        QVERIFY(ui.Text(IDC_FPS).isEmpty());
        QVERIFY(ui.Text(IDC_TIME_LEFT).isEmpty());
        for (int id : {IDC_INPUT_FILE, IDC_OUTPUT_FILE, IDC_MESSAGE, IDC_FPS, IDC_TIME_LEFT})
            QVERIFY(dialog.Control<QLineEdit>(id)->isReadOnly());
        QCOMPARE(ui.Progress()->value(), 0);

        QCOMPARE(ui.Quality()->count(), 3);
        QCOMPARE(ui.Quality()->itemText(0), Utf8("標準画質"));
        QCOMPARE(ui.Quality()->itemText(1), Utf8("高画質"));
        QCOMPARE(ui.Quality()->itemText(2), Utf8("超ハイパー高画質"));
        QCOMPARE(ui.Quality()->currentIndex(), 0);
        QVERIFY(ui.Box(IDC_DEINTERLACE)->isChecked());
        QVERIFY(!ui.Box(IDC_HIGH_PROFILE)->isChecked());
        QVERIFY(!ui.Box(IDC_BFRAME)->isChecked());
        QCOMPARE(ui.Box(IDC_HIGH_PROFILE)->text(), Utf8(" High Profile"));
        QCOMPARE(ui.Box(IDC_BFRAME)->text(), Utf8(" B-Frame"));
        QCOMPARE(ui.Box(IDC_DEINTERLACE)->text(), Utf8(" Deinterlace"));
        QVERIFY(ui.OptionsEnabled());

        // Only the button and the check boxes are tab stops.
        for (int id : {IDC_START, IDC_HIGH_PROFILE, IDC_BFRAME, IDC_DEINTERLACE})
            QCOMPARE(dialog.Control<QWidget>(id)->focusPolicy(), Qt::StrongFocus);
        for (int id : {IDC_QUALITY, IDC_INPUT_FILE, IDC_OUTPUT_FILE, IDC_MESSAGE})
            QVERIFY(!(dialog.Control<QWidget>(id)->focusPolicy() & Qt::TabFocus));

        QStringList labels;
        for (QLabel* label : dialog.findChildren<QLabel*>())
            labels.append(label->text());
        for (const char* label : {"入力ファイル名：", "出力ファイル名：", "fps", "で完了します", "およそ"})
            QVERIFY2(labels.contains(Utf8(label)), label);
    }

    // Dialog units follow the font: a quarter of the average character width across, an eighth
    // of the character height down, each edge rounded.
    void templateGeometry()
    {
        DialogUnderTest ui;
        const DialogBaseUnits units = BaseUnitsOf(ui.dialog.font());
        QCOMPARE(units.x, 6);
        QCOMPARE(units.y, 13);
        QCOMPARE(ui.dialog.size(), QSize(480, 325));
        QCOMPARE(ToPixels(units, 41, 122, 124, 41), QRect(62, 198, 186, 67));
        QCOMPARE(ui.Start()->geometry(), QRect(62, 198, 186, 67));
        QCOMPARE(ui.Progress()->geometry(), ToPixels(units, 178, 166, 124, 12));
        QCOMPARE(ui.dialog.Control<QWidget>(IDC_INPUT_FILE)->geometry(), ToPixels(units, 32, 54, 273, 12));
        QCOMPARE(ui.dialog.Control<QWidget>(IDC_TIME_LEFT)->geometry(), ToPixels(units, 77, 168, 28, 14).translated(0, -1));
        // Closed, the drop-down list is one line high at its template position and width.
        const QRect list = ui.Quality()->geometry();
        QCOMPARE(list.topLeft(), ToPixels(units, 178, 117, 86, 90).topLeft());
        QCOMPARE(list.width(), ToPixels(units, 178, 117, 86, 90).width());
        QVERIFY(list.height() < 40);
        QCOMPARE(ToPixels(DialogBaseUnits{7, 15}, 1, 1, 1, 1), QRect(2, 2, 2, 2));
    }

    // Every text at the widest it can be, in the control that shows it: nothing is cut. The
    // figures' widest are 999 minutes and 999.9 frames per second.
    void textsFitTheirControls_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("text");
        const auto row = [](const char* control, int id, const QString& text) {
            QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(control, text))) << id << text;
        };
        for (const char* message :
             {texts::kDropPrompt, texts::kCheckFormatHint, texts::kChooseOutput, texts::kEncoding, texts::kFinished,
              texts::kStopped, texts::kFileIncomplete, texts::kOutputIsInput, texts::kSoundLost, texts::kOutputIsFolder,
              texts::kOutputNotWritable, texts::kEncoderRefused, texts::kEndedByFailure, texts::kNotOptimized})
            row("message", IDC_MESSAGE, Utf8(message));
        for (const char* figure : {"999.9", "88.8"})
            row("fps", IDC_FPS, Utf8(figure));
        for (const char* figure : {"999 分", "59 秒", "0 秒"})
            row("time-left", IDC_TIME_LEFT, Utf8(figure));
        for (const char* item : kQualityItems)
            row("quality", IDC_QUALITY, Utf8(item));
        row("check", IDC_HIGH_PROFILE, Utf8(" High Profile"));
        row("check", IDC_BFRAME, Utf8(" B-Frame"));
        row("check", IDC_DEINTERLACE, Utf8(" Deinterlace"));
        for (const char* caption : {texts::kStartButton, texts::kStopButton, texts::kFinishedButton})
            row("button", IDC_START, Utf8(caption));
        for (const char* label : {"入力ファイル名：", "出力ファイル名：", "fps", "で完了します", "およそ"})
            row("label", IDC_STATIC, Utf8(label));
    }

    void textsFitTheirControls()
    {
        QFETCH(int, id);
        QFETCH(QString, text);
        DialogUnderTest ui;
        QWidget* control = id == IDC_STATIC ? LabelWithText(ui.dialog, text) : ui.dialog.Control<QWidget>(id);
        QVERIFY(control);
        const TextFit fit = MeasureText(*control, text);
        qInfo("%s: needs %d x %d px, has %d x %d px", control->metaObject()->className(), fit.needed,
              fit.neededHeight, fit.room, fit.roomHeight);
        QVERIFY(fit.needed <= fit.room);
        QVERIFY(fit.neededHeight <= fit.roomHeight);
    }

    // No control covers another, and all lie inside the window; the About box's texts fit too.
    void controlsDoNotOverlap()
    {
        DialogUnderTest ui;
        CAboutDlg about;
        for (QWidget* window : {static_cast<QWidget*>(&ui.dialog), static_cast<QWidget*>(&about)}) {
            const QList<QWidget*> controls = window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
            QVERIFY(controls.size() >= 4);
            const auto name = [](const QWidget* control) {
                const auto* label = qobject_cast<const QLabel*>(control);
                return label ? label->text() : control->objectName();
            };
            for (qsizetype i = 0; i < controls.size(); ++i) {
                const QRect area = controls[i]->geometry();
                QVERIFY2(window->rect().contains(area), qPrintable(name(controls[i])));
                for (qsizetype j = i + 1; j < controls.size(); ++j)
                    QVERIFY2(!area.intersects(controls[j]->geometry()),
                             qPrintable(name(controls[i]) + " / " + name(controls[j])));
            }
        }
        for (QLabel* label : about.findChildren<QLabel*>()) {
            if (label->text().isEmpty())
                continue;   // the icon
            const TextFit fit = MeasureText(*label, label->text());
            qInfo("About box, %s: needs %d px, has %d px", qPrintable(label->text()), fit.needed, fit.room);
            QVERIFY(fit.needed <= fit.room);
        }
    }

    // The figures stand on the same line as the words beside them.
    void figuresLevelWithTheirLabels()
    {
        DialogUnderTest ui;
        const int fps = FieldTextTop(*ui.dialog.Control<QLineEdit>(IDC_FPS));
        const int timeLeft = FieldTextTop(*ui.dialog.Control<QLineEdit>(IDC_TIME_LEFT));
        QCOMPARE(fps, LabelTextTop(*LabelWithText(ui.dialog, Utf8("fps"))));
        QCOMPARE(timeLeft, LabelTextTop(*LabelWithText(ui.dialog, Utf8("およそ"))));
        QCOMPARE(timeLeft, LabelTextTop(*LabelWithText(ui.dialog, Utf8("で完了します"))));
    }

    // The start button's caption breaks between words, "＆" going with the word after it.
    void startCaptionBreaksBetweenWords()
    {
        DialogUnderTest ui;
        const QStringList lines =
            CaptionLines(Utf8(texts::kStartButton), ui.Start()->fontMetrics(), ui.Start()->CaptionArea().width());
        QCOMPARE(lines, QStringList({Utf8("出力ファイル指定"), Utf8("＆ エンコード開始")}));
        const QFontMetrics metrics = ui.Start()->fontMetrics();
        const int wide = metrics.horizontalAdvance(Utf8(texts::kStartButton));
        QCOMPARE(CaptionLines(Utf8(texts::kStartButton), metrics, wide), QStringList{Utf8(texts::kStartButton)});
        // A word wider than the button keeps its own line.
        QCOMPARE(CaptionLines(Utf8("a ＆ bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb c"), metrics, 40),
                 QStringList({Utf8("a"), Utf8("＆ bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"), Utf8("c")}));
    }

    void unsupportedThenSupportedDrop()
    {
        testsupport::TempDir directory;
        const std::string text = directory.File("notes.txt");
        testsupport::WriteFile(text, "not a movie\n");
        DialogUnderTest ui;

        QVERIFY(ui.Accept(text));
        QTRY_COMPARE(ui.Text(IDC_MESSAGE), Utf8(texts::kCheckFormatHint));
        QCOMPARE(ui.messages, QStringList{Utf8(texts::kUnsupportedFile)});
        QVERIFY(!ui.Start()->isEnabled());
        QVERIFY(ui.Text(IDC_INPUT_FILE).isEmpty());
        QVERIFY(ui.dialog.acceptDrops());

        const std::string movie = Fixture("ntsc_16x9.mpg");
        QVERIFY(ui.Accept(movie));
        QCOMPARE(ui.Text(IDC_INPUT_FILE), QString::fromStdString(movie));
        QCOMPARE(ui.Text(IDC_MESSAGE), Utf8(texts::kChooseOutput));
        QVERIFY(ui.Start()->isEnabled());
        QVERIFY(!ui.dialog.acceptDrops());
        QCOMPARE(ui.messages.size(), 1);
    }

    // Whatever the keys held, a drop is a copy: a source that deletes moved files keeps the
    // movie. A source that only offers to move is refused.
    void dropsAreCopies_data()
    {
        QTest::addColumn<bool>("movie");
        QTest::addColumn<int>("offered");
        QTest::addColumn<int>("keys");
        QTest::addColumn<bool>("accepted");
        const int copyOrMove = Qt::CopyAction | Qt::MoveAction;
        QTest::newRow("plain") << true << copyOrMove << int(Qt::NoModifier) << true;
        QTest::newRow("shift") << true << copyOrMove << int(Qt::ShiftModifier) << true;
        QTest::newRow("shift-refused-file") << false << copyOrMove << int(Qt::ShiftModifier) << true;
        QTest::newRow("move-only") << true << int(Qt::MoveAction) << int(Qt::ShiftModifier) << false;
    }

    void dropsAreCopies()
    {
        QFETCH(bool, movie);
        QFETCH(int, offered);
        QFETCH(int, keys);
        QFETCH(bool, accepted);
        testsupport::TempDir directory;
        const std::string text = directory.File("notes.txt");
        testsupport::WriteFile(text, "not a movie\n");
        const QString file = QString::fromStdString(movie ? Fixture("ntsc_4x3.mpg") : text);
        DialogUnderTest ui;
        // Shift proposes a move, as the window system does.
        QMimeData probeData;
        const QDropEvent probe(QPointF(1, 1), Qt::DropActions(offered), &probeData, Qt::LeftButton, Qt::KeyboardModifiers(keys));
        QCOMPARE(probe.proposedAction(), keys == Qt::ShiftModifier ? Qt::MoveAction : Qt::CopyAction);
        Qt::DropAction taken = Qt::IgnoreAction;
        QCOMPARE(DropFiles(ui.dialog, {file}, Qt::DropActions(offered), Qt::KeyboardModifiers(keys), &taken), accepted);
        if (accepted)
            QCOMPARE(taken, Qt::CopyAction);
        QCOMPARE(ui.Start()->isEnabled(), accepted && movie);
    }

    void severalFilesTakeTheFirst()
    {
        testsupport::TempDir directory;
        const std::string text = directory.File("notes.txt");
        testsupport::WriteFile(text, "not a movie\n");
        const QString movie = QString::fromStdString(Fixture("ntsc_16x9.mpg"));

        DialogUnderTest rejected;
        QVERIFY(DropFiles(rejected.dialog, {QString::fromStdString(text), movie}));
        QTRY_COMPARE(rejected.Text(IDC_MESSAGE), Utf8(texts::kCheckFormatHint));
        QVERIFY(!rejected.Start()->isEnabled());

        DialogUnderTest accepted;
        QVERIFY(DropFiles(accepted.dialog, {movie, QString::fromStdString(text)}));
        QCOMPARE(accepted.Text(IDC_INPUT_FILE), movie);
        QVERIFY(accepted.Start()->isEnabled());
        QVERIFY(accepted.messages.isEmpty());
    }

    // A path longer than any fixed buffer is kept whole.
    void longPathKeptWhole()
    {
        testsupport::TempDir directory;
        std::string folder = directory.Path();
        while (folder.size() < 700)
            folder += "/" + std::string(60, 'd');
        std::filesystem::create_directories(folder);
        const std::string movie = folder + "/movie.mpg";
        std::filesystem::copy_file(Fixture("ntsc_4x3.mpg"), movie);
        DialogUnderTest ui;
        QVERIFY(ui.Accept(movie));
        QCOMPARE(ui.Text(IDC_INPUT_FILE), QString::fromStdString(movie));
        QVERIFY(ui.Start()->isEnabled());
    }

    // A DVD comes as a folder (the disc's, or its VIDEO_TS folder with the slash a file manager
    // adds) or as an image: the job opens its main title from that path, and the field shows
    // it ending in the folder's or image's name. A folder that is no disc is refused as an
    // unsupported file is.
    void discDrop_data()
    {
        QTest::addColumn<QString>("dropped");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("label");
        const QString sample = QString::fromStdString(testsupport::DvdSample());
        QTest::newRow("folder") << sample + "/disc" << sample + "/disc" << QString();
        QTest::newRow("video-ts") << sample + "/disc/VIDEO_TS/" << sample + "/disc/VIDEO_TS" << QString();
        QTest::newRow("image") << sample + "/disc.iso" << sample + "/disc.iso" << QStringLiteral("QUILLMAR_SAMPLE");
        QTest::newRow("not-a-disc") << sample << QString() << QString();
    }

    void discDrop()
    {
        QFETCH(QString, dropped);
        QFETCH(QString, shown);
        QFETCH(QString, label);
        DialogUnderTest ui;
        testsupport::StderrCapture trace;
        QVERIFY(DropFiles(ui.dialog, {dropped}));
        const std::string traced = trace.Stop();
        if (shown.isEmpty()) {
            QTRY_COMPARE(ui.Text(IDC_MESSAGE), Utf8(texts::kCheckFormatHint));
            QCOMPARE(ui.messages, QStringList{Utf8(texts::kUnsupportedFile)});
            QVERIFY(ui.Text(IDC_INPUT_FILE).isEmpty());
            return;
        }
        QCOMPARE(ui.Text(IDC_INPUT_FILE), shown);
        QCOMPARE(ui.Text(IDC_MESSAGE), Utf8(texts::kChooseOutput));
        QVERIFY(ui.Start()->isEnabled());
        QVERIFY(ui.messages.isEmpty());
        QVERIFY2(traced.find("dvd: converting title ") != std::string::npos, traced.c_str());
        if (!label.isEmpty())
            QVERIFY2(traced.find("dvd: volume label " + label.toStdString() + "\n") != std::string::npos, traced.c_str());
    }

    void dropsRefusedAfterAcceptance()
    {
        const std::string first = Fixture("ntsc_16x9.mpg");
        const std::string second = Fixture("ntsc_4x3.mpg");
        DialogUnderTest ui;
        QVERIFY(ui.Accept(first));
        QVERIFY(!ui.Accept(second));
        QCOMPARE(ui.Text(IDC_INPUT_FILE), QString::fromStdString(first));
    }

    void cancelThenPressAgain()
    {
        testsupport::TempDir directory;
        DialogUnderTest ui;
        QVERIFY(ui.Accept(Fixture("ntsc_16x9.mpg")));

        ui.outputAnswers.push_back(std::nullopt);
        ui.Start()->click();
        QTRY_COMPARE(ui.fileDialogsShown, 1);
        QTest::qWait(100);
        QVERIFY(ui.Start()->isEnabled());
        QCOMPARE(ui.Start()->text(), Utf8(texts::kStartButton));
        QCOMPARE(ui.Text(IDC_MESSAGE), Utf8(texts::kChooseOutput));
        QVERIFY(ui.Text(IDC_OUTPUT_FILE).isEmpty());
        QVERIFY(ui.OptionsEnabled());
        QCOMPARE(g_bEncodeStarted.load(), 0);

        ui.outputAnswers.push_back(std::nullopt);
        ui.Start()->click();
        QTRY_COMPARE(ui.fileDialogsShown, 2);
        QTest::qWait(100);
        QVERIFY(ui.Start()->isEnabled());
        QVERIFY(!std::filesystem::exists(directory.File("output.mp4")));
    }

    // Naming the movie itself as the output would destroy it: the dialog says so and lets the
    // user name another file.
    void outputIsTheInput()
    {
        testsupport::TempDir directory;
        const std::string movie = directory.File("movie.mpg");
        const std::string bytes = testsupport::ReadWholeFile(Fixture("small_4s.mpg"));
        testsupport::WriteFile(movie, bytes);
        DialogUnderTest ui;
        QVERIFY(ui.Accept(movie));

        ui.PressAndName(movie);
        QTRY_COMPARE(ui.fileDialogsShown, 1);
        QTRY_COMPARE(ui.Text(IDC_MESSAGE), Utf8(texts::kOutputIsInput));
        QVERIFY(ui.Start()->isEnabled());
        QCOMPARE(ui.Start()->text(), Utf8(texts::kStartButton));
        QVERIFY(ui.OptionsEnabled());
        QCOMPARE(g_bEncodeStarted.load(), 0);
        QVERIFY(testsupport::ReadWholeFile(movie) == bytes);

        ui.outputAnswers.push_back(std::nullopt);
        ui.Start()->click();
        QTRY_COMPARE(ui.fileDialogsShown, 2);
    }

    void encode_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("highProfile");
        QTest::addColumn<bool>("bFrames");
        QTest::addColumn<bool>("deinterlace");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("profile");
        QTest::newRow("standard") << 0 << false << false << true << 854 << "Main";
        QTest::newRow("high-bframes") << 1 << true << true << true << 720 << "High";
        QTest::newRow("highest-bframes-progressive") << 2 << false << true << false << 854 << "Main";
        QTest::newRow("highest-highprofile") << 2 << true << false << true << 720 << "High";
    }

    // A whole encode through the dialog: the boxes changed before the press count, the file
    // has the shape they ask for, and the dialog ends in its finished state.
    void encode()
    {
        QFETCH(int, level);
        QFETCH(bool, highProfile);
        QFETCH(bool, bFrames);
        QFETCH(bool, deinterlace);
        QFETCH(int, width);
        QFETCH(QString, profile);

        testsupport::TempDir directory;
        const std::string movie = Fixture("ntsc_16x9.mpg");
        const std::string output = directory.File("output.mp4");
        DialogUnderTest ui;
        QVERIFY(ui.Accept(movie));
        ui.Quality()->setCurrentIndex(level);
        ui.Box(IDC_HIGH_PROFILE)->setChecked(highProfile);
        ui.Box(IDC_BFRAME)->setChecked(bFrames);
        ui.Box(IDC_DEINTERLACE)->setChecked(deinterlace);

        ui.PressAndName(output);
        QVERIFY(WaitForFinish(ui));
        QCOMPARE(ui.Text(IDC_MESSAGE), Utf8(texts::kFinished));
        QVERIFY(!ui.Start()->isEnabled());
        QVERIFY(!ui.OptionsEnabled());
        QCOMPARE(ui.Text(IDC_OUTPUT_FILE), QString::fromStdString(output));
        QCOMPARE(ui.Progress()->maximum(), 1000);
        QCOMPARE(ui.Progress()->value(), 1000);
        QTRY_COMPARE(ui.Text(IDC_TIME_LEFT), Utf8("0 秒"));

        const auto video = mediachecks::StreamInfo(output, "v:0", "codec_name,width,height,profile");
        QCOMPARE(QString::fromStdString(video.at("codec_name")), QStringLiteral("h264"));
        QCOMPARE(std::stoi(video.at("width")), width);
        QCOMPARE(std::stoi(video.at("height")), 480);
        QCOMPARE(QString::fromStdString(video.at("profile")), profile);
        const auto audio = mediachecks::StreamInfo(output, "a:0", "codec_name,sample_rate,channels");
        QCOMPARE(QString::fromStdString(audio.at("codec_name")), QStringLiteral("aac"));
        QCOMPARE(audio.at("sample_rate"), std::string("48000"));
        std::string errors;
        QVERIFY2(mediachecks::DecodesCleanly(output, &errors), errors.c_str());
        // B-frame mode opens with a zero-duration copy of the first picture.
        QCOMPARE(mediachecks::DecodedFrameCount(output, "v:0"),
                 mediachecks::DecodedFrameCount(movie, "v:0") + (bFrames ? 1 : 0));
        const std::string types = mediachecks::PictureTypes(output);
        QCOMPARE(types.find('B') != std::string::npos, bFrames);
    }

    // A second press stops the encode: the button is disabled at once, and the file still ends
    // complete with the pictures encoded so far.
    void stopPress()
    {
        testsupport::TempDir directory;
        const std::string movie = Fixture("pal_6s.mpg");
        const std::string output = directory.File("stopped.mp4");
        DialogUnderTest ui;
        QVERIFY(ui.Accept(movie));
        ui.PressAndName(output);

        QTRY_COMPARE(ui.Text(IDC_MESSAGE), Utf8(texts::kEncoding));
        QCOMPARE(ui.Start()->text(), Utf8(texts::kStopButton));
        QVERIFY(ui.Start()->isEnabled());
        QVERIFY(!ui.OptionsEnabled());
        QVERIFY(WaitUntil([&] { return ui.Progress()->value() >= kSomePicturesTaken; }, kEncodeTimeoutMs));

        ui.Start()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!ui.Start()->isEnabled(), 500);
        QCOMPARE(ui.Start()->text(), Utf8(texts::kStopButton));
        QVERIFY(WaitForFinish(ui));
        QCOMPARE(ui.Text(IDC_MESSAGE), Utf8(texts::kStopped));
        QVERIFY(!ui.Start()->isEnabled());
        const int lastPosition = ui.Progress()->value();
        QVERIFY(lastPosition > 0 && lastPosition < 1000);
        QTest::qWait(200);
        QCOMPARE(ui.Progress()->value(), lastPosition);

        std::string errors;
        QVERIFY2(mediachecks::DecodesCleanly(output, &errors), errors.c_str());
        const std::int64_t pictures = mediachecks::DecodedFrameCount(output, "v:0");
        QVERIFY(pictures > 0);
        QVERIFY(pictures < mediachecks::DecodedFrameCount(movie, "v:0"));
    }

    // A Matroska file does not tell its streams' lengths: the bar still moves on in steps, never
    // back, and is full when the encode has finished.
    void progressOfAMatroskaInput()
    {
        testsupport::TempDir directory;
        const std::string movie = directory.File("movie.mkv");
        const std::string remux = "ffmpeg -v error -y -i '" + Fixture("pal_6s.mpg") + "' -c copy '" + movie + "'";
        QCOMPARE(std::system(remux.c_str()), 0);
        QVERIFY(mediachecks::StreamInfo(movie, "v:0", "duration").at("duration") == "N/A");
        DialogUnderTest ui;
        QVERIFY(ui.Accept(movie));
        std::vector<int> positions;
        QTimer sampler;
        sampler.setInterval(10);
        const auto sample = [&] {
            if (positions.empty() || positions.back() != ui.Progress()->value())
                positions.push_back(ui.Progress()->value());
        };
        QObject::connect(&sampler, &QTimer::timeout, sample);
        sampler.start();
        ui.PressAndName(directory.File("output.mp4"));
        QVERIFY(WaitForFinish(ui));
        sampler.stop();
        sample();
        QString seen;
        for (int position : positions)
            seen += QString::number(position) + " ";
        qInfo("bar positions: %s", qPrintable(seen));
        QVERIFY(std::is_sorted(positions.begin(), positions.end()));
        QVERIFY(positions.size() >= 6);
        for (std::size_t i = 1; i + 1 < positions.size(); ++i)
            QVERIFY2(positions[i] - positions[i - 1] <= 400, qPrintable(seen));
        QCOMPARE(positions.back(), 1000);
    }

    // Closing the window during an encode stops it and closes once the file is finished.
    void closeDuringEncode()
    {
        testsupport::TempDir directory;
        const std::string output = directory.File("closed.mp4");
        DialogUnderTest ui;
        ui.dialog.show();
        QVERIFY(ui.Accept(Fixture("pal_6s.mpg")));
        ui.PressAndName(output);
        QVERIFY(WaitUntil([&] { return ui.Progress()->value() >= kSomePicturesTaken; }, kEncodeTimeoutMs));

        ui.dialog.close();
        QVERIFY(ui.dialog.isVisible());
        QVERIFY(WaitUntil([&] { return !ui.dialog.isVisible(); }, kEncodeTimeoutMs));
        QCOMPARE(ui.Text(IDC_MESSAGE), Utf8(texts::kStopped));
        std::string errors;
        QVERIFY2(mediachecks::DecodesCleanly(output, &errors), errors.c_str());
        QVERIFY(mediachecks::DecodedFrameCount(output, "v:0") > 0);
    }

    // Logout, shutdown or `kill` during an encode: the program ends as by its close box, and
    // the file is complete, with its index in front of the media data.
    void endSignalDuringEncode_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
    }

    void endSignalDuringEncode()
    {
        QFETCH(int, signalNumber);
        testsupport::TempDir directory;
        const std::string movie = Fixture("pal_6s.mpg");
        const std::string output = directory.File("ended.mp4");
        DialogUnderTest ui;
        const CTerminationSignals endRequests([&ui] { ui.dialog.OnEndRequest(); });
        ui.dialog.show();
        QVERIFY(ui.Accept(movie));
        ui.PressAndName(output);
        QVERIFY(WaitUntil([&] { return ui.Progress()->value() >= kSomePicturesTaken; }, kEncodeTimeoutMs));

        QCOMPARE(kill(getpid(), signalNumber), 0);
        QVERIFY(WaitUntil([&] { return !ui.dialog.isVisible(); }, kEncodeTimeoutMs));
        QCOMPARE(ui.Text(IDC_MESSAGE), Utf8(texts::kStopped));

        std::string errors;
        QVERIFY2(mediachecks::DecodesCleanly(output, &errors), errors.c_str());
        const std::int64_t pictures = mediachecks::DecodedFrameCount(output, "v:0");
        QVERIFY(pictures > 0);
        QVERIFY(pictures < mediachecks::DecodedFrameCount(movie, "v:0"));
        const std::optional<mp4boxes::Movie> boxes = mp4boxes::ReadMovie(output);
        QVERIFY(boxes);
        const auto& order = boxes->topLevel;
        const auto moov = std::find(order.begin(), order.end(), "moov");
        QVERIFY(moov != order.end());
        QVERIFY(moov < std::find(order.begin(), order.end(), "mdat"));
    }

    // A signal while the file dialog is open: the box closes as if cancelled, then the window
    // does; nothing is written.
    void endSignalWhileChoosingOutput()
    {
        testsupport::TempDir directory;
        DialogUnderTest ui;
        const CTerminationSignals endRequests([&ui] { ui.dialog.OnEndRequest(); });
        bool boxClosed = false;
        ui.dialog.prompts.chooseOutputFile = [&](QWidget& parent) -> std::optional<QString> {
            QDialog box(&parent);
            QTimer::singleShot(50, [] { kill(getpid(), SIGTERM); });
            if (box.exec() == QDialog::Accepted)
                return QString::fromStdString(directory.File("output.mp4"));
            boxClosed = true;
            return std::nullopt;
        };
        ui.dialog.show();
        QVERIFY(ui.Accept(Fixture("ntsc_4x3.mpg")));
        ui.Start()->click();
        QVERIFY(WaitUntil([&] { return !ui.dialog.isVisible(); }, 10000));
        QVERIFY(boxClosed);
        QTest::qWait(100);
        QCOMPARE(g_bEncodeStarted.load(), 0);
        QVERIFY(!std::filesystem::exists(directory.File("output.mp4")));
    }

    // With the real periods the first figures would come after 10 seconds; the end of a short
    // encode must not wait for that sleep, and the time left still ends at "0 秒".
    void displaySleepsDoNotDelayTheEnd()
    {
        testsupport::TempDir directory;
        DialogUnderTest ui;
        ui.dialog.progressPeriod = std::chrono::milliseconds(3000);
        ui.dialog.statusPeriod = std::chrono::milliseconds(10000);
        QVERIFY(ui.Accept(Fixture("ntsc_4x3.mpg")));
        QElapsedTimer timer;
        timer.start();
        ui.PressAndName(directory.File("output.mp4"));
        QVERIFY(WaitForFinish(ui));
        QVERIFY2(timer.elapsed() < 9000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(ui.Text(IDC_FPS).isEmpty());
        QTRY_COMPARE(ui.Text(IDC_TIME_LEFT), Utf8("0 秒"));
    }

    // While the encode runs the dialog keeps answering: its event loop is never held up by the
    // engine. The longest gap is reported; a second's gap would mean the GUI thread waited.
    void dialogStaysResponsive()
    {
        testsupport::TempDir directory;
        DialogUnderTest ui;
        ui.dialog.show();
        QVERIFY(ui.Accept(Fixture("pal_6s.mpg")));
        QElapsedTimer sinceLast;
        qint64 longestGap = 0;
        QTimer ticker;
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, sinceLast.restart());
        });
        ui.PressAndName(directory.File("output.mp4"));
        QTRY_COMPARE(ui.Text(IDC_MESSAGE), Utf8(texts::kEncoding));
        sinceLast.start();
        ticker.start();
        QVERIFY(WaitForFinish(ui));
        ticker.stop();
        qInfo("longest gap between event loop iterations during the encode: %lld ms", longestGap);
        QVERIFY(longestGap < 1000);
    }

    void finishedRefusesASecondEncode()
    {
        testsupport::TempDir directory;
        const std::string output = directory.File("output.mp4");
        DialogUnderTest ui;
        QVERIFY(ui.Accept(Fixture("ntsc_4x3.mpg")));
        ui.PressAndName(output);
        QVERIFY(WaitForFinish(ui));
        const auto written = std::filesystem::last_write_time(output);

        QVERIFY(!ui.Start()->isEnabled());
        ui.dialog.OnBnClickedStart();   // even a press that got through changes nothing
        QTest::qWait(200);
        QCOMPARE(ui.fileDialogsShown, 1);
        QCOMPARE(ui.Text(IDC_MESSAGE), Utf8(texts::kFinished));
        QCOMPARE(ui.Start()->text(), Utf8(texts::kFinishedButton));
        QVERIFY(!ui.Accept(Fixture("ntsc_16x9.mpg")));
        QCOMPARE(std::filesystem::last_write_time(output), written);
    }

    // An encode the job refuses to start (the output cannot be created): the line on standard
    // output, the reason in the message line, and the dialog ready as after the drop, so that
    // naming another file then converts the same movie.
    void encodeThatCannotStart_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("folder") << "output.mp4" << Utf8(texts::kOutputIsFolder);
        QTest::newRow("missing-folder") << "missing/output.mp4" << Utf8(texts::kOutputNotWritable);
    }

    void encodeThatCannotStart()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        testsupport::TempDir directory;
        std::filesystem::create_directory(directory.File("output.mp4"));
        const std::string refused = directory.File(name.toStdString());
        const std::string movie = Fixture("ntsc_4x3.mpg");
        DialogUnderTest ui;
        QVERIFY(ui.Accept(movie));
        ui.Quality()->setCurrentIndex(1);
        StdoutCapture output;
        ui.PressAndName(refused);
        QTRY_COMPARE(ui.Text(IDC_MESSAGE), reason);
        QCOMPARE(output.Stop(), std::string("Init Codecs failuer\n"));
        QVERIFY(ui.Start()->isEnabled());
        QCOMPARE(ui.Start()->text(), Utf8(texts::kStartButton));
        QVERIFY(ui.Box(IDC_HIGH_PROFILE)->isEnabled() && ui.Box(IDC_BFRAME)->isEnabled() &&
                ui.Box(IDC_DEINTERLACE)->isEnabled() && ui.Quality()->isEnabled());
        QCOMPARE(ui.Quality()->currentIndex(), 1);
        QCOMPARE(ui.Text(IDC_INPUT_FILE), QString::fromStdString(movie));
        QVERIFY(ui.Text(IDC_OUTPUT_FILE).isEmpty());
        QCOMPARE(g_bEncodeStarted.load(), 0);
        QVERIFY(std::filesystem::is_directory(directory.File("output.mp4")));

        const std::string second = directory.File("second.mp4");
        ui.PressAndName(second);
        QVERIFY(WaitForFinish(ui));
        QCOMPARE(ui.Text(IDC_MESSAGE), Utf8(texts::kFinished));
        std::string errors;
        QVERIFY2(mediachecks::DecodesCleanly(second, &errors), errors.c_str());
        QCOMPARE(mediachecks::DecodedFrameCount(second, "v:0"), mediachecks::DecodedFrameCount(movie, "v:0"));
    }

    // A name that can be written and is no folder leaves the encoders as the reason.
    void startRefusalReasons()
    {
        testsupport::TempDir directory;
        QCOMPARE(StartRefusalText(directory.Path()), texts::kOutputIsFolder);
        QCOMPARE(StartRefusalText(directory.File("none/out.mp4")), texts::kOutputNotWritable);
        QCOMPARE(StartRefusalText(directory.File("out.mp4")), texts::kEncoderRefused);
        testsupport::WriteFile(directory.File("old.mp4"), "old");
        QCOMPARE(StartRefusalText(directory.File("old.mp4")), texts::kEncoderRefused);
    }

    // The disk fills up during the write: the dialog does not call that finished.
    void diskFullIsNotCalledFinished()
    {
        testsupport::TempDir directory;
        DialogUnderTest ui;
        QVERIFY(ui.Accept(Fixture("pal_6s.mpg")));
        signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        const rlimit limited{256 * 1024, saved.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limited);
        ui.PressAndName(directory.File("output.mp4"));
        const bool ended = WaitForFinish(ui);
        setrlimit(RLIMIT_FSIZE, &saved);
        QVERIFY(ended);
        QCOMPARE(ui.Text(IDC_MESSAGE), Utf8(texts::kFileIncomplete));
        QVERIFY(!ui.Start()->isEnabled());
    }

    // The disk fills up while the optimise pass writes the file anew: the file as written, with
    // its index at the end, stays under its own name, and the dialog says it was not optimised.
    // The fault comes from the library CTest preloads for this case.
    void diskFullWhileOptimizing()
    {
        if (!qEnvironmentVariableIsSet("QUILLMAR_FAULT_WRITE_OPEN"))
            QSKIP("needs the fault library preloaded, as CTest runs this case");
        testsupport::TempDir directory;
        const std::string movie = Fixture("small_4s.mpg");
        const std::string output = directory.File("optimized.mp4");
        DialogUnderTest ui;
        QVERIFY(ui.Accept(movie));
        ui.PressAndName(output);
        QVERIFY(WaitForFinish(ui));
        // The readers below are programs of their own, which are to meet no faults.
        qunsetenv("LD_PRELOAD");
        QCOMPARE(ui.Text(IDC_MESSAGE), Utf8(texts::kNotOptimized));
        std::string errors;
        QVERIFY2(mediachecks::DecodesCleanly(output, &errors), errors.c_str());
        QCOMPARE(mediachecks::DecodedFrameCount(output, "v:0"), mediachecks::DecodedFrameCount(movie, "v:0"));
        const auto written = mp4boxes::ReadMovie(output);
        QVERIFY(written);
        const auto& boxes = written->topLevel;
        QVERIFY(std::find(boxes.begin(), boxes.end(), "mdat") < std::find(boxes.begin(), boxes.end(), "moov"));
        QVERIFY(!QFileInfo::exists(QString::fromStdString(output + ".tmp")));
    }

    // The movie cannot be read on part way (the library CTest preloads for this case fails the
    // reads): the encode ends there, the file holds the movie up to there, and the dialog says so.
    void readErrorDuringEncode()
    {
        if (!qEnvironmentVariableIsSet("QUILLMAR_FAULT_READ_FROM"))
            QSKIP("needs the fault library preloaded, as CTest runs this case");
        testsupport::TempDir directory;
        const std::string movie = Fixture("pal_6s.mpg");
        const std::string output = directory.File("output.mp4");
        DialogUnderTest ui;
        QVERIFY(ui.Accept(movie));
        ui.PressAndName(output);
        QVERIFY(WaitForFinish(ui));
        qunsetenv("LD_PRELOAD");
        QCOMPARE(ui.Text(IDC_MESSAGE), Utf8(texts::kEndedByFailure));
        std::string errors;
        QVERIFY2(mediachecks::DecodesCleanly(output, &errors), errors.c_str());
        const std::int64_t pictures = mediachecks::DecodedFrameCount(output, "v:0");
        QVERIFY(pictures > 0);
        QVERIFY(pictures < mediachecks::DecodedFrameCount(movie, "v:0"));
    }

    void timeLeftTable_data()
    {
        QTest::addColumn<qlonglong>("seconds");
        QTest::addColumn<QString>("shown");
        QTest::newRow("0") << 0LL << "0 秒";
        QTest::newRow("59") << 59LL << "59 秒";
        QTest::newRow("60") << 60LL << "1 分";
        QTest::newRow("119") << 119LL << "1 分";
        QTest::newRow("3599") << 3599LL << "59 分";
        QTest::newRow("7200") << 7200LL << "120 分";
    }

    void timeLeftTable()
    {
        QFETCH(qlonglong, seconds);
        QFETCH(QString, shown);
        QCOMPARE(QString::fromStdString(TimeLeftText(seconds)), shown);
    }

    void timeLeftEstimate()
    {
        QCOMPARE(TimeLeftSeconds(10, 500), 10);
        QCOMPARE(TimeLeftSeconds(30, 250), 90);
        QCOMPARE(TimeLeftSeconds(7, 3), 2326);       // 7 * 997 / 3, truncated
        QCOMPARE(TimeLeftSeconds(10, 999), 1);       // under a second, but not nothing
        QCOMPARE(TimeLeftSeconds(0, 10), 1);
        QCOMPARE(TimeLeftSeconds(10, 1000), 0);
        QCOMPARE(TimeLeftSeconds(10, 1700), 0);      // beyond the end counts as the end
        QCOMPARE(TimeLeftSeconds(3000000, 1), 2147483647);
        QCOMPARE(QString::fromStdString(FramesPerSecondText(29.97)), QStringLiteral("30.0"));
        QCOMPARE(QString::fromStdString(FramesPerSecondText(5.04)), QStringLiteral("5.0"));
        // Single precision: 123.45 is 123.4499969 as a float (and 123.4500000000000028 as a double).
        QCOMPARE(QString::fromStdString(FramesPerSecondText(123.45)), QStringLiteral("123.4"));
    }

    // The read-only fields keep their own menu and offer the About item after it.
    void aboutFromEveryField()
    {
        DialogUnderTest ui;
        ui.dialog.show();
        for (int id : {IDC_MESSAGE, IDC_INPUT_FILE, IDC_OUTPUT_FILE, IDC_FPS, IDC_TIME_LEFT}) {
            QLineEdit* field = ui.dialog.Control<QLineEdit>(id);
            QStringList items;
            QString aboutCaption;
            QTimer::singleShot(0, [&] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                QVERIFY(menu);
                for (QAction* action : menu->actions()) {
                    if (!action->isSeparator())
                        items.append(action->text());
                }
                QTimer::singleShot(0, [&] {
                    QWidget* about = QApplication::activeModalWidget();
                    QVERIFY(about);
                    aboutCaption = about->windowTitle();
                    about->close();
                });
                menu->setActiveAction(menu->actions().last());
                QTest::keyClick(menu, Qt::Key_Return);
            });
            QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(5, 5), field->mapToGlobal(QPoint(5, 5)));
            QApplication::sendEvent(field, &rightClick);
            QVERIFY2(items.size() > 2, qPrintable(field->objectName()));   // Copy, Select All and more
            QCOMPARE(items.last(), Utf8(texts::kAboutMenuItem));
            QCOMPARE(aboutCaption, Utf8("バージョン情報 QuillmarXP"));
        }
    }

    // Qt's own texts follow the dialog's language: the file dialog's and the fields' menus.
    void qtTextsInJapanese()
    {
        QTranslator translator;
        QVERIFY(InstallQtTranslations(translator));
        QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), Utf8("アドレス:"));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), Utf8("キャンセル"));
        DialogUnderTest ui;
        const std::unique_ptr<QMenu> menu(ui.dialog.Control<QLineEdit>(IDC_MESSAGE)->createStandardContextMenu());
        QStringList items;
        for (QAction* action : menu->actions())
            items.append(action->text());
        QVERIFY2(items.join(' ').contains(Utf8("コピー")), qPrintable(items.join(' ')));
        QVERIFY(!items.join(' ').contains(QStringLiteral("Copy")));
    }

    // A movie named on the command line is taken as a dropped one, given as a path (relative
    // ones are made whole) or as a file URL; a file it cannot read is refused the same way.
    void commandLineFile_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("accepted");
        const QString movie = QString::fromStdString(Fixture("ntsc_4x3.mpg"));
        QTest::newRow("path") << movie << true;
        QTest::newRow("url") << QUrl::fromLocalFile(movie).toString() << true;
        QTest::newRow("relative") << QFileInfo(movie).fileName() << true;
        QTest::newRow("unreadable") << QStringLiteral("no-such-movie.m2p") << false;
    }

    void commandLineFile()
    {
        QFETCH(QString, argument);
        QFETCH(bool, accepted);
        const QString movie = QString::fromStdString(Fixture("ntsc_4x3.mpg"));
        const QString saved = QDir::currentPath();
        QDir::setCurrent(QFileInfo(movie).path());
        DialogUnderTest ui;
        ui.dialog.OnCommandLine({argument});
        QDir::setCurrent(saved);
        QCOMPARE(ui.Start()->isEnabled(), accepted);
        if (accepted) {
            QCOMPARE(ui.Text(IDC_INPUT_FILE), movie);
            QVERIFY(!ui.dialog.acceptDrops());
        } else {
            QTRY_COMPARE(ui.Text(IDC_MESSAGE), Utf8(texts::kCheckFormatHint));
            QCOMPARE(ui.messages, QStringList{Utf8(texts::kUnsupportedFile)});
        }

        DialogUnderTest none;
        none.dialog.OnCommandLine({});
        QCOMPARE(none.Text(IDC_MESSAGE), Utf8(texts::kDropPrompt));
        QVERIFY(none.dialog.acceptDrops());
    }

    // The program itself: started with a movie, it opens it; SIGTERM ends it cleanly.
    void programTakesFileAndEndsOnSignal()
    {
        testsupport::TempDir directory;
        const std::string errors = directory.File("stderr.txt");
        const std::string movie = Fixture("ntsc_4x3.mpg");
        pid_t child = fork();
        if (child == 0) {
            // Only calls that are safe in the child of a threaded process until exec.
            const int file = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(file, 2);
            execl(QUILLMAR_XP_PATH, QUILLMAR_XP_PATH, movie.c_str(), "-platform", "offscreen", static_cast<char*>(nullptr));
            _exit(127);
        }
        QVERIFY(child > 0);
        // Whatever happens below, the program does not outlive the test.
        const std::shared_ptr<void> reaper(nullptr, [&child](void*) {
            if (child > 0) {
                kill(child, SIGKILL);
                waitpid(child, nullptr, 0);
            }
        });
        // The movie is opened once the signals are taken over.
        QVERIFY(WaitUntil([&] { return testsupport::ReadWholeFile(errors).find("qlm: init decode codec") != std::string::npos; },
                          20000));
        QCOMPARE(kill(child, SIGTERM), 0);
        int status = 0;
        QVERIFY(WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, 20000));
        child = -1;
        QVERIFY2(WIFEXITED(status), qPrintable(QString::number(status)));
        QCOMPARE(WEXITSTATUS(status), 0);
        const std::string trace = testsupport::ReadWholeFile(errors);
        QVERIFY2(trace.find("dec:") != std::string::npos || trace.find("ffmpeg:") != std::string::npos, trace.c_str());
    }

    void aboutBox()
    {
        DialogUnderTest ui;
        QString caption;
        QStringList labels;
        QTimer::singleShot(0, [&] {
            auto* about = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(about);
            caption = about->windowTitle();
            for (QLabel* label : about->findChildren<QLabel*>())
                labels.append(label->text());
            about->findChild<QPushButton*>()->click();
        });
        ui.dialog.OnSysCommand(IDM_ABOUTBOX | 0x3);
        QCOMPARE(caption, Utf8("バージョン情報 QuillmarXP"));
        QVERIFY(labels.contains(QStringLiteral("QuillmarXP Light - Revision.107")));
        QVERIFY2(labels.contains(QStringLiteral("Version " QUILLMAR_VERSION)), qPrintable(labels.join(" | ")));

        // The About item is offered in the window's context menu, with the system menu's text.
        QString item;
        QVariant command;
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QVERIFY(menu);
            item = menu->actions().value(0)->text();
            command = menu->actions().value(0)->data();
            menu->close();
        });
        QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(30, 30), ui.dialog.mapToGlobal(QPoint(30, 30)));
        QApplication::sendEvent(&ui.dialog, &rightClick);
        QCOMPARE(item, Utf8("バージョン情報 QuillmarXP(&A)..."));
        QCOMPARE(command.toInt(), IDM_ABOUTBOX);

        // Other commands open nothing.
        QTimer::singleShot(0, [] { QVERIFY(!QApplication::activeModalWidget()); });
        ui.dialog.OnSysCommand(0xF060);
        QTest::qWait(20);
    }
};

QTEST_MAIN(DesktopDialogTest)
#include "DesktopDialogTest.moc"
