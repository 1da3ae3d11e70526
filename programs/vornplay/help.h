// The player's help text, shown when no name is given or a switch is left that no getter took.
#pragma once

#include <string>

namespace vornplay {

inline constexpr char kHelpCaption[] = "Vorn Video Player Help";

const std::string& HelpText();

}  // namespace vornplay
