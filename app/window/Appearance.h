#pragma once
// The look shared by the window and its boxes: the font that has the Chinese
// glyphs, and the icon of "讀取來源檔".
#include <QFont>
#include <QIcon>

class QWidget;

namespace window {

// "WenQuanYi Micro Hei" (fonts-wqy-microhei) 9 point: it covers every Big5
// character, so no caption falls back to empty boxes.
QFont ProgramFont();
// Makes ProgramFont() the application's font (every window and box).
void UseProgramFont();
// Installs Qt's own Traditional Chinese texts (Debian's qt6-translations-l10n,
// qt_zh_TW in Qt's translations folder), so that Qt's dialogs (the file dialogs)
// and the grids' editors speak the window's language; the message boxes set
// their own captions and button texts. False when the translation is not there
// (the program then runs with Qt's English texts).
bool UseQtTranslation();
// A folder icon with a normal and a greyed (disabled) image, drawn in code.
QIcon OpenFileIcon();
// The grid or list that has the keyboard focus is framed in the highlight
// colour (2 px; a grey frame of the same width while it has not, so that the
// cells do not move as the focus comes and goes). `view` must have its object
// name: the frame is that widget's alone, not its children's.
void ShowFocusFrame(QWidget* view);

}  // namespace window
