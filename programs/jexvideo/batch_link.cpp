/*
 * Delivers job lines to a batch editor through a socket in the link folder. SendToBatchEditor
 * repeats Query until an editor gives the expected reply or the deadline passes, calling start at
 * most once on the way. The lines then go over the connection that Query opened, each waiting for
 * its reply before the next is sent. A failure part way leaves the earlier lines delivered.
 */
#include "programs/jexvideo/batch_link.h"

#include <chrono>
#include <thread>

#include "platform/link.h"

namespace jexvideo {

namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// A connection to an editor that answered the query, or an invalid one.
jex::LinkConnection Query(const std::string& path, int timeout_ms) {
  jex::Result<jex::LinkConnection> c = jex::LinkConnect(path, timeout_ms);
  if (!c) return {};
  if (!c->Send({kBatchQueryTag, {}}, timeout_ms).ok()) return {};
  jex::Result<jex::LinkRecord> r = c->Receive(timeout_ms, 64);
  if (!r || r->tag != jex::kLinkReplyTag || r->bytes.size() != 4) return {};
  const auto* b = reinterpret_cast<const unsigned char*>(r->bytes.data());
  // Little-endian: the bytes 54 42 58 4A give 0x4A584254. The top byte is made unsigned first,
  // since shifting an int of 0x80 or more by 24 would reach the sign bit.
  const uint32_t v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
  if (static_cast<int32_t>(v) != kBatchEditorReply) return {};
  return std::move(c.value());
}

}  // namespace

std::string BatchEditorSocketPath() { return jex::LinkFolder() + "/" + kBatchSocketName; }

jex::Status SendToBatchEditor(const std::vector<std::string>& lines, const std::function<bool()>& start,
                              bool* start_failed, int wait_ms) {
  if (start_failed) *start_failed = false;
  const std::string path = BatchEditorSocketPath();
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
  bool started = false;
  jex::LinkConnection editor;
  while (true) {
    // At least 1 ms, so even a wait_ms of 0 makes one real try.
    editor = Query(path, std::max(RemainingMs(deadline), 1));
    if (editor.valid()) break;
    if (!started) {
      started = true;
      // A failed start is noted but does not end the loop; an editor started by other means may
      // still answer before the deadline.
      if (start && !start() && start_failed) *start_failed = true;
    }
    if (RemainingMs(deadline) == 0) return jex::Status::Fail("The Jex scheduler did not answer.");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (const std::string& line : lines) {
    if (!editor.Send({kBatchLineTag, line}, wait_ms).ok())
      return jex::Status::Fail("The Jex scheduler did not take the job.");
    jex::Result<jex::LinkRecord> r = editor.Receive(wait_ms, 64);
    if (!r || r->tag != jex::kLinkReplyTag || r->bytes.size() != 4 || r->bytes == std::string(4, '\0'))
      return jex::Status::Fail("The Jex scheduler did not take the job.");
  }
  return jex::Status::Ok();
}

}  // namespace jexvideo
