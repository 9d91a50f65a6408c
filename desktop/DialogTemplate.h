// The two dialog templates as data: every control with its id, kind, text, position and size in
// dialog units, in template order (which is also the tab order).
//
// Dialog units scale with the dialog's font, as on the platform the layout was drawn for: one
// horizontal unit is a quarter of the font's average character width, one vertical unit an
// eighth of its character height. BuildControls turns a template into widgets on that scale.
#pragma once

#include <QFont>
#include <QRect>
#include <span>
#include <vector>

class QWidget;

enum class ControlKind {
    PushButton,          // disabled at start when `disabled` is set
    DefaultPushButton,   // the dialog's OK command
    ProgressBar,         // smooth, no text
    PathField,           // read-only edit with a sunken edge that scrolls horizontally
    MessageLine,         // read-only edit, centred, no border
    FigureField,         // read-only edit, right-aligned, no border
    StaticText,
    DropDownList,        // unsorted, fixed items
    CheckBox,
    Icon,                // the application icon
};

struct ControlTemplate {
    int id;
    ControlKind kind;
    const char* text;    // UTF-8; empty for none
    int x, y, width, height;
    bool disabled = false;
    bool tabStop = false;
};

struct DialogTemplate {
    int id;
    const char* caption;
    const char* fontFace;
    int pointSize;
    int width, height;
    std::span<const ControlTemplate> controls;
};

extern const DialogTemplate kMainDialogTemplate;
extern const DialogTemplate kAboutDialogTemplate;
// Items of IDC_QUALITY in their order: the index is the quality level.
extern const std::span<const char* const> kQualityItems;

// The font's dialog base units in pixels.
struct DialogBaseUnits {
    int x;
    int y;
};

// The template's font, mapped to an installed Japanese Gothic face.
QFont DialogFont(const DialogTemplate& dialog);
// Average character width the way the platform measures it (the advance of "A".."Z" "a".."z"
// over 26, rounded up from the half) and the character height.
DialogBaseUnits BaseUnitsOf(const QFont& font);
// A rectangle in dialog units, in pixels (each edge rounded to the nearest pixel).
QRect ToPixels(DialogBaseUnits units, int x, int y, int width, int height);

// Creates the template's controls as children of `dialog`, sized from its font, and gives the
// dialog the template's fixed client size. Controls with an id are named "id<number>".
void BuildControls(QWidget& dialog, const DialogTemplate& dialogTemplate);

// The object name of the control with this id.
QString ControlName(int id);
