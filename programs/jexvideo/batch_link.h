// The link to the outside batch editor: it listens on "jexbatch.sock" in the link folder,
// answers a query record with a fixed value, and acknowledges each job line it takes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/status.h"

namespace jexvideo {

inline constexpr uint32_t kBatchQueryTag = 18500;
// The batch editor's answer to a query (shared with the editor).
inline constexpr int32_t kBatchEditorReply = 0x4A584254;  // "JXBT"
// A job line: the bytes are the line, the reply is non-zero when it was taken.
inline constexpr uint32_t kBatchLineTag = 1;
inline constexpr char kBatchSocketName[] = "jexbatch.sock";
inline constexpr int kBatchWaitMs = 1000;

std::string BatchEditorSocketPath();

// Finds the editor within `wait_ms` (starting it once through `start` when no editor
// answers) and delivers each line, each acknowledged within `wait_ms`. Fails when no editor
// answered or a line was not taken; `start_failed` is set when starting failed.
jex::Status SendToBatchEditor(const std::vector<std::string>& lines, const std::function<bool()>& start,
                              bool* start_failed, int wait_ms = kBatchWaitMs);

}  // namespace jexvideo
