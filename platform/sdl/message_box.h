// A message box with a caption, a text and an icon, or the same on stderr without a display.
#pragma once

#include <string>

namespace jex {

enum class MessageIcon { kInformation, kWarning, kError };

// Shows the message and waits until it is dismissed. Without a display (no DISPLAY or
// WAYLAND_DISPLAY, SDL's dummy video driver, or a video start-up that fails) the caption
// and the text go to stderr as "caption: text".
void ShowMessageBox(const std::string& caption, const std::string& text, MessageIcon icon);

// A Yes/No question with a question mark; true only when Yes was chosen. Without a display
// the question goes to stderr and the answer is No.
bool AskYesNo(const std::string& caption, const std::string& text);

// Whether ShowMessageBox would open a window.
bool HaveDisplay();

}  // namespace jex
