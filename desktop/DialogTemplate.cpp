#include "desktop/DialogTemplate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <array>

#include "desktop/ApplicationIcon.h"
#include "desktop/DesktopTexts.h"
#include "desktop/Resources.h"
#include "desktop/WrappingButton.h"

namespace {

using enum ControlKind;

// The layout was drawn for a face whose Japanese glyphs and check boxes are narrower than the
// Gothic face here: the texts, the figures at their widest ("999 分", "999.9") and the longest
// quality item are given the room they need in that face, and the option block moves left so
// that the check boxes' row still fits.
constexpr std::array kMainControls{
    ControlTemplate{IDC_START, PushButton, texts::kStartButton, 41, 122, 124, 41, true, true},
    ControlTemplate{IDC_PROGRESS, ProgressBar, "", 178, 166, 124, 12},
    ControlTemplate{IDC_INPUT_FILE, PathField, "", 32, 54, 273, 12},
    ControlTemplate{IDC_STATIC, StaticText, "入力ファイル名：", 7, 41, 64, 8},
    ControlTemplate{IDC_STATIC, StaticText, "出力ファイル名：", 7, 77, 64, 8},
    ControlTemplate{IDC_OUTPUT_FILE, PathField, "", 32, 88, 273, 12},
    ControlTemplate{IDC_MESSAGE, MessageLine, "", 20, 21, 280, 12},
    ControlTemplate{IDC_QUALITY, DropDownList, "", 178, 117, 86, 90},
    ControlTemplate{IDC_HIGH_PROFILE, CheckBox, " High Profile", 178, 136, 70, 10, false, true},
    ControlTemplate{IDC_BFRAME, CheckBox, " B-Frame", 252, 136, 50, 10, false, true},
    ControlTemplate{IDC_DEINTERLACE, CheckBox, " Deinterlace", 178, 150, 66, 10, false, true},
    ControlTemplate{IDC_FPS, FigureField, "", 262, 151, 26, 12},
    ControlTemplate{IDC_STATIC, StaticText, "fps", 290, 151, 12, 8},
    ControlTemplate{IDC_TIME_LEFT, FigureField, "", 77, 168, 28, 14},
    ControlTemplate{IDC_STATIC, StaticText, "で完了します", 107, 168, 48, 8},
    ControlTemplate{IDC_STATIC, StaticText, "およそ", 52, 168, 24, 8},
};

constexpr std::array kAboutControls{
    ControlTemplate{IDR_MAINFRAME, Icon, "", 11, 17, 20, 20},
    ControlTemplate{IDC_STATIC, StaticText, "QuillmarXP Light - Revision.107", 40, 10, 124, 8},
    ControlTemplate{IDC_STATIC, StaticText, "Copyright (C) 2026 the Quillmar developers", 40, 25, 168, 8},
    ControlTemplate{IDC_STATIC, StaticText, "Version " QUILLMAR_VERSION, 40, 38, 168, 8},
    ControlTemplate{IDOK, DefaultPushButton, "OK", 178, 7, 50, 16, false, true},
};

constexpr std::array<const char*, 3> kQualityTexts{"標準画質", "高画質", "超ハイパー高画質"};

// Windows' MulDiv: the product over the divisor, rounded half away from zero.
int MulDiv(int number, int numerator, int denominator)
{
    const long long product = static_cast<long long>(number) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

// Read-only fields look like the dialog behind them, as read-only edits do on the platform the
// layout was drawn for.
QLineEdit* ReadOnlyField(QWidget& parent, bool frame, Qt::Alignment alignment)
{
    auto* field = new QLineEdit(&parent);
    field->setReadOnly(true);
    field->setFrame(frame);
    field->setAlignment(alignment);
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    field->setPalette(palette);
    return field;
}

QWidget* CreateControl(QWidget& parent, const ControlTemplate& control, QSize iconSize)
{
    const QString text = QString::fromUtf8(control.text);
    switch (control.kind) {
    case PushButton:
    case DefaultPushButton: {
        auto* button = new WrappingButton(text, &parent);
        button->setAutoDefault(control.kind == DefaultPushButton);
        button->setDefault(control.kind == DefaultPushButton);
        return button;
    }
    case ProgressBar: {
        auto* bar = new QProgressBar(&parent);
        bar->setTextVisible(false);
        bar->setRange(0, 100);
        bar->setValue(0);
        return bar;
    }
    case PathField:
        return ReadOnlyField(parent, true, Qt::AlignLeft | Qt::AlignVCenter);
    case MessageLine:
        return ReadOnlyField(parent, false, Qt::AlignCenter);
    case FigureField:
        return ReadOnlyField(parent, false, Qt::AlignRight | Qt::AlignTop);
    case StaticText:
        return new QLabel(text, &parent);
    case DropDownList: {
        auto* list = new QComboBox(&parent);
        for (const char* item : kQualityItems)
            list->addItem(QString::fromUtf8(item));
        return list;
    }
    case CheckBox:
        return new QCheckBox(text, &parent);
    case Icon: {
        auto* icon = new QLabel(&parent);
        icon->setPixmap(ApplicationIcon().pixmap(iconSize));
        return icon;
    }
    }
    return nullptr;
}

// A drop-down list's template height includes its open list; closed, it is one line high.
// The figures' text is drawn from the top, as the platform the layout was drawn for draws an
// edit's text, so that it stands level with the text beside it; QLineEdit keeps one pixel free
// above its text, which the field gives back.
QRect FittedArea(QRect area, const QWidget& control, ControlKind kind)
{
    if (kind == DropDownList)
        area.setHeight(control.sizeHint().height());
    if (kind == FigureField)
        area.translate(0, -1);
    return area;
}

}  // namespace

const DialogTemplate kMainDialogTemplate{
    IDD_MAIN_DIALOG, "QuillmarXP Light", "MS UI Gothic", 9, 320, 200, kMainControls};
const DialogTemplate kAboutDialogTemplate{
    IDD_ABOUTBOX, "バージョン情報 QuillmarXP", "MS UI Gothic", 9, 235, 55, kAboutControls};
const std::span<const char* const> kQualityItems{kQualityTexts};

QFont DialogFont(const DialogTemplate& dialog)
{
    // Debian has no "MS UI Gothic" and would silently fall back to a Latin face. IPA's Gothic
    // has the same role and gives the same dialog base units at 9 points (6 x 13 pixels); its
    // proportional sibling is a unit wider, which would stretch the whole dialog.
    QFont::insertSubstitution(QString::fromUtf8(dialog.fontFace), "IPAGothic");
    QFont font(QString::fromUtf8(dialog.fontFace));
    font.setPointSize(dialog.pointSize);
    return font;
}

DialogBaseUnits BaseUnitsOf(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int alphabet = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return {(alphabet / 26 + 1) / 2, metrics.height()};
}

QRect ToPixels(DialogBaseUnits units, int x, int y, int width, int height)
{
    const int left = MulDiv(x, units.x, 4);
    const int top = MulDiv(y, units.y, 8);
    const int right = MulDiv(x + width, units.x, 4);
    const int bottom = MulDiv(y + height, units.y, 8);
    return QRect(left, top, right - left, bottom - top);
}

void BuildControls(QWidget& dialog, const DialogTemplate& dialogTemplate)
{
    const QFont font = DialogFont(dialogTemplate);
    dialog.setFont(font);
    dialog.setWindowTitle(QString::fromUtf8(dialogTemplate.caption));
    const DialogBaseUnits units = BaseUnitsOf(font);
    dialog.setFixedSize(ToPixels(units, 0, 0, dialogTemplate.width, dialogTemplate.height).size());

    for (const ControlTemplate& control : dialogTemplate.controls) {
        const QRect area = ToPixels(units, control.x, control.y, control.width, control.height);
        QWidget* widget = CreateControl(dialog, control, area.size());
        if (control.id != IDC_STATIC)
            widget->setObjectName(ControlName(control.id));
        widget->setGeometry(FittedArea(area, *widget, control.kind));
        widget->setEnabled(!control.disabled);
        widget->setFocusPolicy(control.tabStop ? Qt::StrongFocus : Qt::ClickFocus);
    }
}

QString ControlName(int id)
{
    return QStringLiteral("id%1").arg(id);
}
