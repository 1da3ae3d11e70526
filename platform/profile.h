// The per-user profile: an INI file of sections and "key=value" lines.
//
// The file is $JEXVIDEO_PROFILE, else $XDG_CONFIG_HOME/jexvideo/profile.ini, else
// ~/.config/jexvideo/profile.ini. Section and key names compare without case (ASCII).
// Every write re-reads the file under an exclusive lock, changes the one entry and
// replaces the file through a temporary file, so writers never lose each other's keys.
#pragma once

#include <cstdint>
#include <string>

#include "platform/status.h"

namespace jex {

// Path of the profile file ("" when no home folder can be found).
std::string ProfilePath();

// The value of the key, or `def` when the file, the section or the key is missing.
std::string GetProfileString(const std::string& section, const std::string& key, const std::string& def);
// The value read as a decimal integer (leading blanks, optional sign, digits; 0 when it
// does not start with a number), or `def` when the key is missing.
int32_t GetProfileInt(const std::string& section, const std::string& key, int32_t def);

// Sets the key (creating the section and the file as needed).
Status WriteProfileString(const std::string& section, const std::string& key, const std::string& value);
Status WriteProfileInt(const std::string& section, const std::string& key, int32_t value);
// Removes the key; removing a missing key succeeds.
Status DeleteProfileKey(const std::string& section, const std::string& key);

}  // namespace jex
