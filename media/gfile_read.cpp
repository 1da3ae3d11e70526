// Reading one source frame through the GFile's reader, with the crash rules.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "core/alloc.h"
#include "media/gfile_internal.h"

namespace jex::media {
namespace {

// Sites (reader, step) whose warning has been sent in this process.
std::mutex g_sites_mutex;
std::set<std::pair<const GFileReader*, ReadStep>> g_warned;

bool FirstAtSite(const GFileReader* r, ReadStep step) {
  std::lock_guard lock(g_sites_mutex);
  return g_warned.emplace(r, step).second;
}

}  // namespace

void ResetCrashWarningsForTest() {
  std::lock_guard lock(g_sites_mutex);
  g_warned.clear();
}

bool EnsureOutputBuffer(GFile* g, bool clear) {
  if (g->outputBuffer) return true;
  // The pitch counts pixels until the buffer exists: it becomes bytes only with the buffer,
  // so that a failed attempt leaves it for the next one.
  const uint64_t pitch = uint64_t{g->outputPitch} * (g->trueColor ? 4 : 1), height = g->outputHeight;
  const uint64_t rows = (height + 3) & ~uint64_t{3};
  const uint64_t width = uint64_t(std::max(g->outputWidth, 0)) * (g->trueColor ? 4 : 1);
  if (pitch > UINT32_MAX) return false;
  uint8_t* buffer = GFileAllocFrame(pitch * rows, clear || width > pitch);
  if (!buffer) return false;
  if (!clear && width <= pitch) {
    if (width < pitch)
      for (uint64_t y = 0; y < height; ++y) std::memset(buffer + y * pitch + width, 0, pitch - width);
    std::memset(buffer + height * pitch, 0, (rows - height) * pitch);
  }
  g->outputBuffer = buffer;
  g->outputPitch = uint32_t(pitch);
  return true;
}

uint8_t* GFileDirectOutput(GFile* g) {
  if (!g->trueColor || !EnsureOutputBuffer(g, false)) return nullptr;
  return g->outputBuffer;
}

void GFileDirectOutputFailed(GFile* g) {
  if (g->outputBuffer) std::memset(g->outputBuffer, 0, uint64_t{g->outputPitch} * g->outputHeight);
}

void GFileDirectOutputDone(GFile* g) {
  g->frameBase = g->outputBuffer;
  g->sourcePitch = int32_t(g->outputPitch);
  g->frameDepth = 32;
  GFileSetCopySource(g);
  g->priv->frame_in_output = true;
}

ReadResult GFileReadSource(GFile* g, ReadStep step) {
  const GFileReader* r = ReaderOf(g);
  if (!r || !r->read) return ReadResult::kNoPicture;
  ReadResult (*fn)(GFile*) = step == ReadStep::kSkip && r->skip ? r->skip : r->read;
  g->priv->frame_in_output = false;
  const ReadResult result = fn(g);
  if (result != ReadResult::kMalformed) return result;
  // Readers without a warning (FLIC) fail quietly, keeping their previous picture.
  if (!r->crash_warning) return result;
  if (FirstAtSite(r, step)) GFileMessage(g, MEDIA_MSG_WARNING, "%s", r->crash_warning);
  if (!(g->type == GFILE_TYPE_FLIMBER && step == ReadStep::kRead))
    GFileMessage(g, MEDIA_MSG_PROGRESS, "Crash while reading input file...");
  if (r->substitute_output && step == ReadStep::kRead) {
    if (!EnsureOutputBuffer(g)) {
      GFileMessage(g, MEDIA_MSG_ERROR, "Out of memory");
      return ReadResult::kNoPicture;
    }
    g->copySource = g->frameBase = g->outputBuffer;
    g->sourcePitch = int32_t(g->outputPitch);
    g->frameDepth = g->trueColor ? 32 : 8;
    g->frameBytes = g->sourceFrameCount ? uint32_t(g->fileSize / g->sourceFrameCount) : 0;
  }
  return result;
}

}  // namespace jex::media
