// Opens a web page with the desktop's browser.
#pragma once

#include <string>

#include "platform/status.h"

namespace jex {

// True for an https URL with a host and no blanks, quotes, backslashes or control bytes.
bool IsSafeHttpsUrl(const std::string& url);

// Starts `xdg-open url` (found on PATH, argv only, never a shell) and returns without
// waiting for it. Anything but a safe https URL is refused.
Status OpenUrl(const std::string& url);

}  // namespace jex
