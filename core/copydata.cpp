// CopyData over the suite's link, and the status services behind overwrite and CheckForDup.
#include "core/status.h"
#include "core/switches.h"
#include "platform/link.h"

namespace {

constexpr int kCopyDataTimeoutMs = 1000;

bool AskHook(const std::string& question, int mode) { return DialogOrStatusAsk(question, mode); }
void ErrorHook(const std::string& text) { StatusMessage(text.c_str(), 1); }

}  // namespace

void InstallStatusServices() {
  OverwriteHooks hooks;
  hooks.ask = AskHook;
  hooks.error = ErrorHook;
  SetOverwriteHooks(hooks);
}

extern "C" int32_t CopyData(JexWindow window, JexWindow /*sender*/, uint32_t tag, uint32_t size, const void* data) {
  // The sender is the connection itself: the answer comes back over it.
  if (!window || (size && !data)) return 0;
  jex::LinkRecord record{tag, size ? std::string(static_cast<const char*>(data), size) : std::string()};
  auto r = jex::LinkSend(window, record, kCopyDataTimeoutMs, true);
  return r ? *r : 0;
}
