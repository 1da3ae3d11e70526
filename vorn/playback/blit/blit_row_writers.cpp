// Row writers of the height-doubling modes and their self-tuning choice.
#include <cstdlib>
#include <cstring>

#include "vorn/playback/blit/blit_core.h"
#include "vorn/playback/blit/blit_tables.h"

namespace vorn::blit {
namespace {

// Writes a converted pair of rows twice, the second copy duplicate_offset bytes away, either by
// converting twice into the destination or by converting once into scratch rows and copying.
// StartRowWriterChoice reuses a verdict kept in the caller's word or installs the timed writer,
// whose cycle counts ChooseRowWriter turns into a running score until one method wins. The
// buffered method writes through the scratch pointers unchecked, so EnsureScratchRows must have
// succeeded for the row's width first.
ForcedWriter g_forced_writer = ForcedWriter::kAuto;
ForcedHead g_forced_head = ForcedHead::kAuto;
bool g_fail_scratch = false;

struct SavedSources {
  const uint8_t *luma0, *luma1, *u, *v, *alpha0, *alpha1;
};

SavedSources Save(const BlitState& s) { return {s.luma0, s.luma1, s.u, s.v, s.alpha0, s.alpha1}; }

void Restore(BlitState& s, const SavedSources& p) {
  s.luma0 = p.luma0;
  s.luma1 = p.luma1;
  s.u = p.u;
  s.v = p.v;
  s.alpha0 = p.alpha0;
  s.alpha1 = p.alpha1;
}

template <int Parity>
void DirectRowWriter(BlitState& s, uint32_t count) {
  SavedSources src = Save(s);
  uint8_t* a = s.row_a;
  uint8_t* b = s.row_b;
  s.pair[Parity](s, count);
  uint8_t* a_end = s.row_a;
  uint8_t* b_end = s.row_b;
  // The second pass writes the duplicates. The ends saved above are put back after it, so the
  // caller sees the advance of the first copy only.
  s.row_a = a + s.duplicate_offset;
  s.row_b = b + s.duplicate_offset;
  // The converter has moved the source pointers on; without this the second pass would read the
  // pixels after the run.
  Restore(s, src);
  s.pair[Parity](s, count);
  s.row_a = a_end;
  s.row_b = b_end;
}

template <int Parity>
void BufferedRowWriter(BlitState& s, uint32_t count) {
  uint8_t* a = s.row_a;
  uint8_t* b = s.row_b;
  s.row_a = s.scratch[0];
  s.row_b = s.scratch[1];
  s.pair[Parity](s, count);
  // The converter's own advance gives the byte count, and row b is taken to be equally long.
  size_t n = static_cast<size_t>(s.row_a - s.scratch[0]);
  std::memcpy(a, s.scratch[0], n);
  std::memcpy(a + s.duplicate_offset, s.scratch[0], n);
  std::memcpy(b, s.scratch[1], n);
  std::memcpy(b + s.duplicate_offset, s.scratch[1], n);
  s.row_a = a + n;
  s.row_b = b + n;
}

template <int Parity>
void TimedRowWriter(BlitState& s, uint32_t count) {
  uint64_t t0 = ReadTimeStamp();
  s.candidate[Parity](s, count);
  uint64_t t1 = ReadTimeStamp();
  ChooseRowWriter(s, static_cast<uint32_t>(t1 - t0));
}

void InstallDirect(BlitState& s) {
  s.run_writer[0] = DirectRowWriter<0>;
  s.run_writer[1] = DirectRowWriter<1>;
}

void InstallBuffered(BlitState& s) {
  s.run_writer[0] = BufferedRowWriter<0>;
  s.run_writer[1] = BufferedRowWriter<1>;
}

}  // namespace

void DirectRowWriterEven(BlitState& s, uint32_t count) { DirectRowWriter<0>(s, count); }
void DirectRowWriterOdd(BlitState& s, uint32_t count) { DirectRowWriter<1>(s, count); }
void BufferedRowWriterEven(BlitState& s, uint32_t count) { BufferedRowWriter<0>(s, count); }
void BufferedRowWriterOdd(BlitState& s, uint32_t count) { BufferedRowWriter<1>(s, count); }

// Word: bit 0 decided, bit 1 choice (buffered) or "direct timed next", bits 2-7 counter,
// bits 8-31 the direct writer's cycles; once decided, 4 per row blitted since the decision.
void StartRowWriterChoice(BlitState& s, uint32_t* word, uint32_t rows) {
  s.row_writer_timing = word;
  s.measuring_writer = false;
  if (g_forced_writer != ForcedWriter::kAuto) {
    g_forced_writer == ForcedWriter::kDirect ? InstallDirect(s) : InstallBuffered(s);
    return;
  }
  if (TimeStampState() != 1) {
    InstallBuffered(s);
    return;
  }
  uint32_t& w = *word;
  // A verdict expires by rows blitted: 2048 rows take the word from 3 to 8195, above 0x2000, and
  // the next start measures afresh. Steps of 4 leave bits 0 and 1 intact.
  if ((w & 1) && w <= 0x2000) {
    w += 4 * rows;
    (w & 2) ? InstallBuffered(s) : InstallDirect(s);
    return;
  }
  // Undecided, direct timed next, counter at 32, the middle of its range.
  w = 0x82;
  s.run_writer[0] = TimedRowWriter<0>;
  s.run_writer[1] = TimedRowWriter<1>;
  s.candidate[0] = DirectRowWriter<0>;
  s.candidate[1] = DirectRowWriter<1>;
  s.measuring_writer = true;
}

void ChooseRowWriter(BlitState& s, uint32_t cycles) {
  uint32_t& w = *s.row_writer_timing;
  if (w & 2) {
    // Keeps the counter and clears bit 1, so the next call is taken as the buffered writer's time.
    w = (w & 0xFD) | (cycles << 8);
    s.candidate[0] = BufferedRowWriter<0>;
    s.candidate[1] = BufferedRowWriter<1>;
    return;
  }
  uint32_t counter = (w >> 2) & 63;
  // A tie counts for direct. From 32, 33 buffered wins in a row or 32 direct ones decide.
  if (cycles < (w >> 8)) {
    if (counter == 0) {
      w = 3;
      InstallBuffered(s);
      s.measuring_writer = false;
      return;
    }
    --counter;
  } else {
    if (counter == 63) {
      w = 1;
      InstallDirect(s);
      s.measuring_writer = false;
      return;
    }
    ++counter;
  }
  w = counter * 4 + 2;
  s.candidate[0] = DirectRowWriter<0>;
  s.candidate[1] = DirectRowWriter<1>;
}

bool EnsureScratchRows(BlitState& s, size_t row_bytes) {
  // 100 bytes become 128, which keeps the second row aligned too.
  size_t need = (row_bytes + 31) & ~static_cast<size_t>(31);
  if (need <= s.scratch_size && s.scratch[0]) return true;
  if (g_fail_scratch) return false;
  void* block = std::aligned_alloc(32, need * 2);
  if (!block) return false;
  // Freed only once the new block exists, so a failed allocation leaves the old rows usable. Both
  // rows share one block, hence the single free.
  std::free(s.scratch[0]);
  s.scratch[0] = static_cast<uint8_t*>(block);
  s.scratch[1] = s.scratch[0] + need;
  s.scratch_size = need;
  return true;
}

void BlitReleaseScratch() {
  BlitState& s = blit_state();
  std::free(s.scratch[0]);
  s.scratch[0] = s.scratch[1] = nullptr;
  s.scratch_size = 0;
}

void ForceBlitChoicesForTesting(ForcedWriter writer, ForcedHead head) {
  g_forced_writer = writer;
  g_forced_head = head;
}

ForcedHead CurrentForcedHead() { return g_forced_head; }

void FailScratchAllocationForTesting(bool fail) { g_fail_scratch = fail; }

}  // namespace vorn::blit
