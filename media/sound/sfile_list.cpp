// List files and digit patterns for SFile: the sound twin of GFileNextListEntry.
#include <cstring>
#include <string>

#include "core/switches.h"
#include "media/list_file.h"
#include "media/sound/sfile_internal.h"

namespace {

void Rewind(SFilePrivate* p) {
  if (p->list_file) (void)JexFileSetPos(p->list_file, 0);
  // A pattern_end of 0 also means that no sequence has run yet, which SFileNextListEntry tests as
  // was_running.
  p->pattern_next = p->pattern_end = 0;
  // A repeat still owed must go too, or the next call would hand out the old name before the first
  // entry.
  p->repeat_left = 0;
}

}  // namespace

namespace jex::media {
void SFileListRewind(SFile* s) { Rewind(s->priv); }
}  // namespace jex::media

extern "C" JEX_API int32_t SFileNextListEntry(char* out, SFile* s, uint32_t* first_out, uint32_t* last_out) {
  if (first_out) *first_out = 0;
  if (last_out) *last_out = 0;
  if (!out) return 0;
  out[0] = '\0';
  if (!s || !s->priv) return 0;
  SFilePrivate* p = s->priv;
  const int32_t repeat = p->repeat_left;
  // The count stops at -1. With repeats of 2 the name goes out once from its own line, then twice
  // more from here as the count falls from 2 to 0.
  if (repeat > -1) p->repeat_left = repeat - 1;
  if (repeat > 0) {
    std::strcpy(out, p->repeat_name);
    if (first_out) *first_out = p->repeat_first;
    if (last_out) *last_out = p->repeat_last;
    return 1;
  }
  if (!(p->pattern_next < p->pattern_end)) {
    std::string line;
    for (;;) {
      if (p->list_file) {
        if (!jex::media::ReadListLine(p->list_file, line)) {
          Rewind(p);
          return 0;
        }
      } else {
        line = p->list_name;
      }
      auto [first, last, repeats] = jex::media::ParseListLine(line, 0, 0);
      const size_t q = line.find('?');
      if (q == std::string::npos) {
        p->repeat_left = repeats;
        if (line.empty()) {
          if (p->list_file) continue;
          p->repeat_left = 0;
          return 0;
        }
        if (line.size() >= SFILE_NAME_SIZE) continue;  // too long for a name: skipped
        std::strcpy(out, line.c_str());
        if (repeats > 0) {
          std::strcpy(p->repeat_name, out);
          p->repeat_first = first;
          p->repeat_last = last;
        }
        if (first_out) *first_out = first;
        if (last_out) *last_out = last;
        return 0;
      }
      p->repeat_left = 0;
      const size_t star = line.find('*', q);
      if (star != std::string::npos) {
        const std::string tail = line.substr(star + 1);
        line.erase(star);
        first = last = atoU32(tail.c_str());
        const size_t minus = tail.find('-');
        // A tail of 3-7 gives first 3 and last 7; a tail of 5 with no minus keeps last at 5 as
        // well.
        if (minus != std::string::npos) last = atoU32(tail.c_str() + minus + 1);
      }
      if (line.size() >= SFILE_NAME_SIZE) continue;
      std::strcpy(p->pattern, line.c_str());
      p->pattern_next = first;
      // Without a list file the same pattern is parsed again after its last number. A nonzero
      // pattern_end then tells that the sequence has just finished: this call reports the end, and
      // the one after it starts over from first.
      const bool was_running = p->pattern_end != 0;
      // A sequence whose first exceeds its last (or that names no last) yields its first only.
      p->pattern_end = (last > first ? last : first) + 1;
      if (!p->list_file && was_running) {
        p->pattern_end = 0;
        return 0;
      }
      break;
    }
  }
  if (!FillNumberPattern(p->pattern_next, out, p->pattern, SFILE_NAME_SIZE)) out[0] = '\0';
  // The number is used up even when the pattern could not be filled, so a failure gives an empty
  // name and the sequence still moves on.
  p->pattern_next++;
  return 1;
}
