// SFile inside the library: the private part of the record and the per-sample fetch.
#pragma once

#include <cstdint>
#include <memory>

#include "jex_sound.h"
#include "platform/avi/avi.h"

struct DSSFile;
struct FlimbReader;
struct Movie;
struct MovieTrack;
struct QTSFile;

struct SFilePrivate {
  uint8_t* staging = nullptr;  // raw source bytes
  uint8_t* staging_end = nullptr;
  uint8_t* cursor = nullptr;
  uint32_t staging_size = 0;
  uint32_t track_bit = 0;  // Flimber
  int32_t next_left = 0, next_right = 0;
  int32_t ramp_left = 0, ramp_right = 0;  // x 1024
  int32_t step_left = 0, step_right = 0;
  bool primed = false;
  bool got = false;  // SFileGet was called (the first progress message is a phase's)
  uint64_t out_count = 0, src_count = 0;  // 64-bit twins of the record's counters
  JexFile* wave = nullptr;
  uint64_t data_start = 0;
  int exe_fd = -1;
  FlimbReader* flimb = nullptr;
  Movie* movie = nullptr;
  MovieTrack* track = nullptr;
  uint64_t discard = 0, discard_at_start = 0;
  uint32_t refused_rate = 0;  // a reader's sample rate outside the range read (the open's message)
  // List state.
  JexFile* list_file = nullptr;
  SFile* entry = nullptr;
  char pattern[SFILE_NAME_SIZE] = {};
  uint32_t pattern_next = 0, pattern_end = 0;
  int32_t repeat_left = 0;
  char repeat_name[256] = {};
  uint32_t repeat_first = 0, repeat_last = 0;
  char list_name[SFILE_NAME_SIZE] = {};  // the name given (list file or pattern)
  // AVI.
  std::unique_ptr<jex::avi::Reader> avi;
  int avi_stream = -1;
  int64_t avi_first = 0, avi_pos = 0, avi_start_pos = 0;
  // QuickTime and DirectShow.
  QTSFile* qts = nullptr;
  uint32_t qt_start = 0;  // milliseconds
  DSSFile* dss = nullptr;
};

namespace jex::media {
// The next source sample frame on the 16-bit scale.
void SFileFetchSample(SFile* s, int32_t* left, int32_t* right);

// Tests: staging buffers above `bytes` are refused as if memory ran out (0: no cap), and the
// largest staging buffer asked for since the last call.
void SetSoundAllocCapForTest(uint64_t bytes);
uint64_t TakeLargestSoundAllocForTest();
}  // namespace jex::media
