#pragma once
// The look shared by the window and its boxes: the font that has the Chinese
// glyphs, and the icon of "讀取來源檔".
#include <QFont>
#include <QIcon>

namespace window {

// "WenQuanYi Micro Hei" (fonts-wqy-microhei) 9 point: it covers every Big5
// character, so no caption falls back to empty boxes.
QFont ProgramFont();
// Makes ProgramFont() the application's font (every window and box).
void UseProgramFont();
// A folder icon with a normal and a greyed (disabled) image, drawn in code.
QIcon OpenFileIcon();

}  // namespace window
