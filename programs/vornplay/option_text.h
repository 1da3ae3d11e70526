// The player's option text: the stored options of its option block, then its command line.
#pragma once

#include <string>
#include <vector>

#include "platform/status.h"

namespace vornplay {

// The text of the program's own option block ("" as built; ":" and the offset of an appended
// movie, then the stored switches, in a player made with a movie).
std::string DefaultOptionsPatch();

// The command line as option text. An element is a name when it does not start with "/",
// names an existing file or folder, holds a second "/" with an existing folder before its
// last "/", or follows "--"; names are written in double quotes, and a name holding a double
// quote or a control byte is refused. Every other element is a switch, copied as it is.
jex::Result<std::string> ArgvToOptionText(const std::vector<std::string>& args);

// The raw command line of a screen saver: the elements joined by blanks.
std::string RawCommandLine(const std::vector<std::string>& args);

// Joins the non-empty parts with one blank.
std::string JoinOptionText(const std::vector<std::string>& parts);

}  // namespace vornplay
