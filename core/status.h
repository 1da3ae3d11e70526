// The Status window and the JexDialog shell over the UI driver (platform/ui.h). The C entry
// points are in include/jex_status.h; this header holds what the library and its tests
// need besides.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "jex_status.h"
#include "platform/ui.h"

// "JEXSTATUS" and four letters 'A' + each 4-bit group of the instance's low 16 bits.
std::string StatusClassName(const void* instance);

// Where the status window and its Cancel button go on a screen with the given metrics.
struct StatusLayout {
  jex::ui::Rect window, button;
};
StatusLayout StatusLayoutFor(const jex::ui::Metrics& m);

// The system menu's five items, true where enabled.
std::array<bool, 5> StatusMenuState();
// The final report's text: "title - subtitle\r\n  status".
std::string StatusReportText();
// Forgets every piece of state (tests).
void StatusReset();

// The dialog's place by its owner's rectangle, kept inside the screen.
jex::ui::Rect PlaceByOwner(const jex::ui::Rect& dialog, const jex::ui::Rect& owner, int screen_width,
                           int screen_height);
// Forgets the shell's stored functions (tests).
void JexDialogReset();

// Questions of overwrite: mode 0 through StatusAsk, else a Yes/No box owned by the dialog
// (or the owner given to JexDialogInit) with the dialog's caption. True for Yes.
bool DialogOrStatusAsk(const std::string& question, int mode);
// Installs the status services behind overwrite and CheckForDup.
void InstallStatusServices();
