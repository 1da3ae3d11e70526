// The exported job API and the container writer's frame order.
#include <string.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "core/switches.h"
#include "vorn/compressor/container_writer.h"
#include "vorn/compressor/convert.h"
#include "vorn/compressor/frame_compressor.h"
#include "vorn/compressor/job.h"
#include "vorn/compressor/job_internal.h"
#include "vorn/compressor/rate_control.h"
#include "vorn/compressor/tracks.h"
#include "vorn/compressor/workers.h"
#include "vorn/playback/timer.h"

namespace {

constexpr size_t kWriteBuffer = 0x20000;

const char kCreateText[] =
    "Couldn't create temporary file.\n\nSome possible reasons for this error include:\n"
    "  1) compressing to a read-only drive (like a CD-ROM),\n"
    "  2) compressing to a drive that is full (out of disk space), or\n"
    "  3) compressing multiple files to the same Vorn output filename.";

// Message kind 2 carries errors and warnings, kind 1 progress. Unlike in ReportProgress, the
// callback's answer is ignored here.
void Report(VornMakeStatusCallback cb, void* job, const char* text) {
  if (cb) cb(2, job, text);
}

uint32_t RoundUp8(uint32_t v) { return (v + 7) & ~7u; }

// The signed countdown of an interval; intervals past its range never come round anyway.
int32_t Countdown(uint32_t interval) {
  // Without the clamp a huge interval would turn negative and make every frame a key frame.
  return interval > INT32_MAX ? INT32_MAX : static_cast<int32_t>(interval);
}

// Returns the first broken rule, or null when all hold. MakeJob calls it before it creates
// anything, so a refusal leaves nothing to undo.
const char* CheckArguments(const char* name, int32_t pitch, uint32_t width, uint32_t height,
                           uint32_t frames, uint32_t options, uint32_t rate_numerator,
                           uint32_t rate_denominator, uint32_t track_count,
                           const VornMakeTrackDesc* tracks) {
  if (!name || !*name) return "No output file name was given.";
  if (strlen(name) + 16 > 256) return "The output file name is too long.";
  if (width == 0 || height == 0) return "The frame size must not be 0.";
  if (width > 4032) return "The frame width must not exceed 4032 pixels.";
  if (height > 0x8000) return "The frame height must not exceed 32768 pixels.";
  if (frames == 0) return "The frame count must not be 0.";
  if (frames > 0x10000000) return "The frame count is too large.";
  // Has to come before the track loop: SoundBytes gives 0 for a zero numerator, which
  // CheckFrameSound would accept.
  if (rate_numerator == 0 || rate_denominator == 0) return "The frame rate must not be 0.";
  if (options % 100 > 7) return "The scale mode must lie between 0 and 7.";
  // A negative pitch is allowed as long as its magnitude covers a row: at width 640 a row is 2560
  // bytes, so -2560 passes and 1000 fails. The 64-bit form also lets the lowest int32_t be
  // negated.
  int64_t row = static_cast<int64_t>(width) * 4;
  if (pitch < row && -static_cast<int64_t>(pitch) < row)
    return "The source pitch is smaller than a row of pixels.";
  if (track_count > 0 && !tracks) return "No sound track descriptors were given.";
  if (track_count > 0x10000) return "Too many sound tracks.";
  for (uint32_t t = 0; t < track_count; ++t) {
    if (const char* why = CheckTrackDesc(&tracks[t])) return why;
    // The same formula as in InitTrackState. CheckTrackDesc has just bounded both factors, so the
    // product is at most 262140.
    const uint32_t bytes_per_second = tracks[t].sample_rate * tracks[t].channels * 2;
    if (const char* why = CheckFrameSound(bytes_per_second, rate_numerator, rate_denominator))
      return why;
  }
  return nullptr;
}

}  // namespace

// The largest even 32-bit value, as an index entry is 32 bits wide and uses bit 0 for the key
// flag. EmitFrames tests a frame's start and end against it, and the packet guard tests the
// position after each sound block.
uint64_t g_largest_offset = 0xFFFFFFFEu;

namespace {

// Stops a packet whose sound would carry the file past what the index can address.
bool WithinIndexRange(void*, uint64_t position, uint64_t) { return position <= g_largest_offset; }
const PacketGuard kIndexRangeGuard{WithinIndexRange, nullptr};

}  // namespace

// ---- the writer interlock ----

WriterSection::WriterSection(VornMakeJobPrivate* job) : job_(job) { job_->file_lock.lock(); }
// Unlocking in the destructor covers every way out of a scope, such as the break in EmitFrames
// when a frame would start too far into the file.
WriterSection::~WriterSection() { job_->file_lock.unlock(); }

void ReportProgress(VornMakeJobPrivate* job, int32_t frame, const char* text) {
  job->progress_frame = frame;
  if (job->status_callback && job->status_callback(1, job, text) != 0) {
    // A nonzero answer from the callback becomes cancel value 1, but a request already stored,
    // such as 2, is kept because EmitFrames tells the two apart.
    if (LoadCancel(job) == 0) StoreCancel(job, 1);
  }
}

// Lays down 11 words (44 bytes), three tables of one word per track, and an index of one entry per
// declared frame plus one. Two tracks and 100 frames take 44 + 24 + 404 = 472 bytes, and the first
// frame follows there. The space is fixed from the start, so RewriteLocked can later fill it in
// place.
static void WriteFileHeader(VornMakeJobPrivate* job) {
  WriterSection w(job);
  ContainerFile* f = job->file;
  f->Write("VRNi", 4);
  f->WriteU32(0);
  f->WriteU32(job->frames_written);
  f->WriteU32(0);
  f->WriteU32(job->declared_frames);
  f->WriteU32(job->width);
  f->WriteU32(job->height);
  f->WriteU32(job->rate_numerator);
  f->WriteU32(job->rate_denominator);
  f->WriteU32((job->scale_mode << 28) | (job->header_flags & 0x120000));
  f->WriteU32(job->track_count);
  for (uint32_t t = 0; t < job->track_count; ++t) f->WriteU32(0);
  for (uint32_t t = 0; t < job->track_count; ++t) f->WriteU32(job->track_states[t].format);
  for (uint32_t t = 0; t < job->track_count; ++t) f->WriteU32(job->track_states[t].track_id);
  f->Write(job->frame_index, (static_cast<size_t>(job->declared_frames) + 1) * 4);
}

// The header fields, track tables and index as they stand; the caller holds the file. The index
// goes first, so a reader of the file never sees a frame count ahead of its index entries.
static void RewriteLocked(VornMakeJobPrivate* job) {
  ContainerFile* f = job->file;
  // Frames are appended at the current position, so it is saved here and put back at the end.
  uint64_t pos = f->Position();
  f->Seek(44);
  for (uint32_t t = 0; t < job->track_count; ++t) f->WriteU32(job->track_states[t].largest_decoded);
  for (uint32_t t = 0; t < job->track_count; ++t) f->WriteU32(job->track_states[t].format);
  for (uint32_t t = 0; t < job->track_count; ++t) f->WriteU32(job->track_states[t].track_id);
  // Entries before the last rewrite's frame count never change again; later ones are zero
  // until their frames are written.
  const uint32_t from = job->index_on_disk;
  // The tables take 12 bytes a track. Entry `from` itself is written again: at the last rewrite it
  // held only the end of the last frame, and it may since have gained the key flag of the frame
  // that starts there.
  f->Seek(44 + 12 * uint64_t{job->track_count} + 4 * uint64_t{from});
  unsigned char word[4];
  // The bound is inclusive because the entry after the last frame holds that frame's end.
  for (uint32_t i = from; i <= job->frames_written; ++i) {
    PutU32(word, job->frame_index[i]);
    f->Write(word, 4);
  }
  job->index_on_disk = job->frames_written;
  f->Seek(4);
  // The size leaves out the tag and the size word itself, 8 bytes together. The next two words, at
  // offsets 8 and 12, follow without a seek.
  f->WriteU32(static_cast<uint32_t>(f->Size() - 8));
  f->WriteU32(job->frames_written);
  f->WriteU32(job->largest_frame);
  f->Seek(pos);
}

// Returns 0 when the file stayed busy, with the header and index on disk left as the last rewrite
// made them. It takes the lock itself; a caller that already holds the file uses RewriteLocked.
int RewriteHeaderAndIndex(VornMakeJobPrivate* job) {
  // Polls like the writers' side does, 1 ms at a time, for at most 250 ms.
  const uint32_t start = JexTimerRead();
  while (!job->file_lock.try_lock()) {
    if (JexTimerRead() - start >= 250) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  RewriteLocked(job);
  job->file_lock.unlock();
  return 1;
}

// Only the first failure is reported. A null text fails the job silently. Once write_error is set,
// VornMakePutVideo ignores further frames and VornMakeClose aborts.
static void FailJob(VornMakeJobPrivate* job, const char* text) {
  if (!job->write_error && text) Report(job->status_callback, job, text);
  job->write_error = 1;
}

// Emits the oldest queued frame, or every queued frame when `last` is set.
void EmitFrames(VornMakeJobPrivate* job, bool last) {
  // Each frame then goes through the same steps: its start enters the index, it is compressed with
  // the file released, its sound and planes are written with the file held, and its cost is booked
  // for the rate control.
  EstimateWindow(job, FramePool(job));
  uint32_t n = last ? job->queued : 1;
  for (uint32_t g = 0; g < n; ++g) {
    uint64_t start;
    // Kept aside because frames_written moves on before the cost is worked out below.
    const uint32_t number = job->frames_written;
    {
      WriterSection w(job);
      start = job->file->Position();
      if (start > g_largest_offset) {
        FailJob(job, "The Vorn file would reach 4 GB, which its frame index can't address.");
        break;
      }
      // Replaces the bare end offset that the frame before stored here. A start of 472 with the
      // key flag set becomes 473.
      job->frame_index[job->frames_written] =
          static_cast<uint32_t>(start) | (job->key_flag[g] ? 1u : 0u);
    }
    // Called with the file released, so the status callback doesn't run under the file lock.
    ReportProgress(job, static_cast<int32_t>(job->frames_written), "Compressing");
    uint32_t budget = FrameBudget(job, g);
    uint32_t sizes[4] = {};
    uint32_t errors[4] = {};
    if (!CompressFrame(job, g, budget, sizes, errors)) {
      // A caller's stop request needs no message; anything else is a failure to report.
      FailJob(job, LoadCancel(job) == 2 ? nullptr : "Couldn't compress a frame (out of memory?).");
      return;  // the queue stays as it is; no further frame is taken
    }
    uint64_t audio_end;
    uint64_t end;
    bool failed = false;
    {
      WriterSection w(job);
      ContainerFile* f = job->file;
      job->frame_error[job->frames_written] = errors[0] + errors[1] + errors[2] + errors[3];
      for (uint32_t t = 0; t < job->track_count; ++t) {
        // A stopped packet leaves the end past the limit: the frame fails below.
        if (!WriteAudioPacket(f, &job->track_states[t], job->frames_written, job->rate_numerator,
                              job->rate_denominator, job, &kIndexRangeGuard))
          break;
      }
      audio_end = f->Position();
      if (job->header_flags & HEADER_ALPHA) {
        // Padded to whole words, and the length counts its own word: 1001 coded bytes become 1004,
        // with 1008 in front.
        uint32_t a = (sizes[kPlaneAlpha] + 3) & ~3u;
        f->WriteU32(a + 4);
        f->Write(job->coded_planes[kPlaneAlpha], a);
      }
      uint32_t y = (sizes[kPlaneY] + 3) & ~3u;
      f->WriteU32(y + 4);
      f->Write(job->coded_planes[kPlaneY], y);
      // The chroma planes follow luma without length words or padding.
      if (!(job->header_flags & HEADER_LUMA_ONLY)) {
        f->Write(job->coded_planes[kPlaneCr], sizes[kPlaneCr]);
        f->Write(job->coded_planes[kPlaneCb], sizes[kPlaneCb]);
      }
      end = f->Position();
      // Measured from the frame's start, so its sound packets count too, those of the first frame
      // with their lead-in included.
      if (end - start > job->largest_frame)
        job->largest_frame =
            end - start > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(end - start);
      uint64_t size = f->Size();
      job->bytes_written = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
      if (f->error()) {
        failed = true;
      } else if (end > g_largest_offset) {
        failed = true;
      } else {
        // The end is stored as the next entry without a flag, and the frame counts only now. A
        // failed frame leaves frames_written alone, so the header never includes it.
        job->frame_index[job->frames_written + 1] = static_cast<uint32_t>(end);
        job->frames_written += 1;
      }
    }
    // The very first frame's sound is the lead-in of the whole movie, not this frame's cost.
    uint64_t counted = end - (number == 0 ? audio_end : start);
    const uint32_t booked = counted > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(counted);
    BookFrame(job, g, booked);
    // The frame is booked even when it failed, but the floor learns only from frames that reached
    // the file.
    if (!failed) BookFloor(job, g, budget, booked);
    if (failed) {
      // A file error takes precedence over the size limit when both apply, so the message names
      // the drive.
      FailJob(job, end > g_largest_offset && !job->file->error()
                       ? "The Vorn file would reach 4 GB, which its frame index can't address."
                       : "Couldn't write the Vorn file (the drive may be full).");
      break;
    }
    // By now the frame is complete and counted, so a cancel loses only the frames still queued.
    if (LoadCancel(job) != 0) break;
  }

  // The emitted frames leave the queue, written or not.
  uint32_t la = job->look_ahead;
  // Moves buffers by pointer, without copying pixels. The last emitted frame becomes the previous
  // one, and the old previous buffer becomes a free slot. With four slots A B C D, previous P and
  // one frame emitted, A becomes previous and the slots read B C D P. At least one frame must be
  // queued, or slots[n - 1] would lie before the array.
  for (int p = 0; p < 4; ++p) {
    uint8_t** slots = job->slot_planes[p];
    uint8_t* newest = slots[n - 1];
    slots[n - 1] = job->previous_planes[p];
    job->previous_planes[p] = newest;
    // Large enough because MakeJob limits look_ahead to 64.
    uint8_t* moved[64];
    for (uint32_t i = 0; i < la; ++i) moved[i] = slots[(i + n) % la];
    memcpy(slots, moved, la * sizeof(uint8_t*));
  }
  // The per-frame values move down by the same n, so that entry i still belongs to slot i.
  for (uint32_t i = n; i < job->queued; ++i) {
    job->estimates[i - n] = job->estimates[i];
    job->target_bytes[i - n] = job->target_bytes[i];
    job->maximum_bytes[i - n] = job->maximum_bytes[i];
    job->key_flag[i - n] = job->key_flag[i];
  }
  ClampBank(job);
  job->queued -= n;
  job->estimated = job->queued;
  job->next_target = &job->target_bytes[job->queued];
  job->next_maximum = &job->maximum_bytes[job->queued];
  job->next_key_flag = &job->key_flag[job->queued];

  uint32_t now = JexTimerRead();
  // Brings the header up to date after about 200000 more bytes or a minute, so the file on disk
  // describes most of its frames while the job runs.
  if (job->bytes_written > job->next_rewrite_size || now > job->next_rewrite_time) {
    // Both thresholds move before the attempt, so a busy file is left until the next one instead
    // of being polled again after every frame.
    job->next_rewrite_size = job->bytes_written + 200000;
    job->next_rewrite_time = now + 60000;
    if (RewriteHeaderAndIndex(job)) {
      WriterSection w(job);
      if (!job->file->Flush(true))
        FailJob(job, "Couldn't write the Vorn file (the drive may be full).");
    }
  }
}

// Expects the frame's planes in slot `queued` already and adds the values that go with them. With
// 10 frames and a look-ahead of 4, calls 1 to 3 only queue, calls 4 to 9 emit one frame each, and
// call 10 emits the last four.
static void QueueFrame(VornMakeJobPrivate* job, uint32_t key_request, uint32_t target,
                       uint32_t maximum) {
  *job->next_target = target;
  *job->next_maximum = maximum;
  uint32_t key = key_request;
  if (job->key_interval != 0) {
    // Counts every queued frame, the first included. An interval of 30 makes frames 29 and 59 key
    // frames, counting from 0, besides frame 0.
    job->key_countdown -= 1;
    if (job->key_countdown <= 0) key = 1;
  }
  // A requested key frame restarts the interval as well, so the next scheduled one comes a full
  // interval later.
  if (key) job->key_countdown = Countdown(job->key_interval);
  // Nothing to predict the first frame from; the interval's own schedule stays as it was.
  if (job->frames_written + job->queued == 0) key = 1;
  *job->next_key_flag = key ? 1 : 0;
  job->queued += 1;
  bool last = job->frames_written + job->queued == job->declared_frames;
  if (job->queued == job->look_ahead || last) {
    EmitFrames(job, last);
  } else {
    // EmitFrames sets these pointers itself once it has shifted the queue, so only the path that
    // emits nothing does it here.
    job->next_target = &job->target_bytes[job->queued];
    job->next_maximum = &job->maximum_bytes[job->queued];
    job->next_key_flag = &job->key_flag[job->queued];
  }
}

// Also takes a half-built job: without storage track_states is still null, and tracks not yet
// opened have a null encoder. The states lie inside storage, so their encoders must go first.
static void FreeJob(VornMakeJobPrivate* job) {
  if (job->track_states)
    for (uint32_t t = 0; t < job->track_count; ++t) FreeTrackState(&job->track_states[t]);
  FreeFrameCompressor(job);
  delete job->file;
  free(job->storage);
  delete job;
}

extern "C" {

// Builds the job in stages: arguments, temporary file, dimensions, one memory block, track states,
// header. Each failure reports a text, undoes the earlier stages and returns null.
static VornMakeJob* MakeJob(const char* name, int32_t pitch, uint32_t width, uint32_t height,
                            uint32_t frames, uint32_t key_interval, uint32_t options,
                            uint32_t rate_numerator, uint32_t rate_denominator,
                            uint32_t track_count, const VornMakeTrackDesc* tracks,
                            uint32_t look_ahead, VornMakeStatusCallback status) {
  WorkerCount();
  if (const char* why = CheckArguments(name, pitch, width, height, frames, options, rate_numerator,
                                       rate_denominator, track_count, tracks)) {
    Report(status, nullptr, why);
    return nullptr;
  }
  auto* job = new (std::nothrow) VornMakeJobPrivate();
  if (!job) {
    Report(status, nullptr, "Out of memory!");
    return nullptr;
  }
  job->status_callback = status;
  snprintf(job->output_name, sizeof(job->output_name), "%s", name);
  std::string temporary;
  // Everything is written to a temporary file, which takes the output name only when VornMakeClose
  // succeeds.
  job->file = ContainerFile::CreateBeside(name, kWriteBuffer, &temporary);
  if (!job->file) {
    Report(status, job, kCreateText);
    delete job;
    return nullptr;
  }
  snprintf(job->temporary_name, sizeof(job->temporary_name), "%s", temporary.c_str());
  job->output_file = job->file;

  GCDNums(&rate_numerator, &rate_denominator);
  job->rate_numerator = rate_numerator;
  job->rate_denominator = rate_denominator;
  job->source_pitch = pitch;
  job->width = width;
  job->height = height;
  // Planes are kept in whole 8 x 8 blocks. A width of 1001 is padded to 1008, and its chroma width
  // of 501 to 504.
  job->padded_width = RoundUp8(width);
  job->padded_height = RoundUp8(height);
  job->chroma_padded_width = RoundUp8((width + 1) / 2);
  job->chroma_padded_height = RoundUp8((height + 1) / 2);
  job->declared_frames = frames;
  job->key_interval = key_interval;
  // Options are decimal digits: the last two give the scale mode, the hundreds digit luma only,
  // and anything from 1000 up alpha. So 1103 means scale mode 3, luma only, with alpha.
  job->scale_mode = options % 100;
  job->header_flags =
      ((options / 100) % 10 ? HEADER_LUMA_ONLY : 0) | (options / 1000 ? HEADER_ALPHA : 0);
  job->track_count = track_count;
  // Kept between 2 and 64. The upper limit also matches the scratch array in EmitFrames.
  job->look_ahead = look_ahead > 64 ? 64 : look_ahead <= 2 ? 2 : look_ahead;

  // One block for every buffer of the job.
  uint64_t luma = static_cast<uint64_t>(job->padded_width) * job->padded_height;
  uint64_t chroma = static_cast<uint64_t>(job->chroma_padded_width) * job->chroma_padded_height;
  uint64_t plane_bytes[4] = {luma, chroma, chroma, luma};
  uint64_t coded_bytes[4];
  auto align = [](uint64_t v) { return (v + 31) & ~uint64_t{31}; };
  uint64_t total = 0;
  uint64_t index_bytes = align((static_cast<uint64_t>(frames) + 1) * 4);
  // Two arrays of this size, the frame index and the per-frame errors. This sum and the pointer
  // walk below must change together, or the last buffers would run past the block.
  total += 2 * index_bytes;
  for (int p = 0; p < 4; ++p) {
    // Room for the largest bitstream of a plane (raw blocks throughout) with plenty to spare.
    coded_bytes[p] = align(plane_bytes[p] * 3 / 2 + 1024);
    // Besides the look-ahead slots, each plane needs one previous buffer and two reconstructions.
    total += (job->look_ahead + 1 + 2) * align(plane_bytes[p]) + coded_bytes[p];
  }
  total += align(static_cast<uint64_t>(track_count) * sizeof(VornMakeTrackState));
  // Refuses more than 1 TiB. Each part is rounded up to 32, so the total is a multiple of the
  // alignment, as aligned_alloc asks.
  unsigned char* block =
      total > (uint64_t{1} << 40) ? nullptr : static_cast<unsigned char*>(aligned_alloc(32, total));
  if (!block) {
    Report(status, nullptr, "Out of memory!");
    FreeJob(job);
    RemoveFile(temporary);
    return nullptr;
  }
  job->storage = block;
  unsigned char* at = block;
  job->frame_index = reinterpret_cast<uint32_t*>(at);
  at += index_bytes;
  job->frame_error = reinterpret_cast<uint32_t*>(at);
  at += index_bytes;
  for (int p = 0; p < 4; ++p) {
    uint64_t size = align(plane_bytes[p]);
    for (uint32_t s = 0; s < job->look_ahead; ++s, at += size) job->slot_planes[p][s] = at;
    job->previous_planes[p] = at;
    at += size;
    job->reconstruction[p][0] = at;
    at += size;
    job->reconstruction[p][1] = at;
    at += size;
    job->coded_planes[p] = at;
    at += coded_bytes[p];
  }
  job->track_states = reinterpret_cast<VornMakeTrackState*>(at);
  // Only what is read before it is written needs clearing; the slot planes and coded buffers
  // are filled before use (and untouched pages of a large job stay unmapped).
  memset(job->frame_index, 0, 2 * index_bytes);
  // Zeroed states let FreeJob run after a track fails to open, since later tracks then show no
  // encoder.
  memset(job->track_states, 0, static_cast<size_t>(track_count) * sizeof(VornMakeTrackState));
  for (int p = 0; p < 4; ++p) {
    const size_t size = static_cast<size_t>(align(plane_bytes[p]));
    memset(job->previous_planes[p], 0, size);
    memset(job->reconstruction[p][0], 0, size);
    memset(job->reconstruction[p][1], 0, size);
  }
  job->next_target = &job->target_bytes[0];
  job->next_maximum = &job->maximum_bytes[0];
  job->next_key_flag = &job->key_flag[0];
  job->key_countdown = Countdown(key_interval);
  job->coded_capacity[0] = coded_bytes[0];
  job->coded_capacity[1] = coded_bytes[1];
  job->coded_capacity[2] = coded_bytes[2];
  job->coded_capacity[3] = coded_bytes[3];

  for (uint32_t t = 0; t < track_count; ++t) {
    if (!InitTrackState(&tracks[t], &job->track_states[t], frames, job->rate_numerator,
                        job->rate_denominator)) {
      Report(status, nullptr, "Couldn't open the audio encoder of a sound track.");
      FreeJob(job);
      RemoveFile(temporary);
      return nullptr;
    }
  }
  // Comes after the track loop because the header takes its format words and ids from the states.
  WriteFileHeader(job);
  SeedRateRecords(job->rate_records);
  if (job->file->error()) {
    Report(status, nullptr, kCreateText);
    FreeJob(job);
    RemoveFile(temporary);
    return nullptr;
  }
  return job;
}

JEX_API VornMakeJob* VornMake(const char* name, int32_t pitch, uint32_t width, uint32_t height,
                              uint32_t frames, uint32_t key_interval, uint32_t options,
                              uint32_t rate_numerator, uint32_t rate_denominator,
                              uint32_t track_count, const VornMakeTrackDesc* tracks,
                              uint32_t look_ahead, VornMakeStatusCallback status) {
  // Keeps C++ exceptions, such as a failed allocation, from leaving through the C interface.
  try {
    return MakeJob(name, pitch, width, height, frames, key_interval, options, rate_numerator,
                   rate_denominator, track_count, tracks, look_ahead, status);
  } catch (const std::exception&) {
    Report(status, nullptr, "Out of memory!");
    return nullptr;
  }
}

// Frames are silently ignored after a failure or a cancel, and beyond the declared count.
JEX_API void VornMakePutVideo(VornMakeJob* pub, uint32_t target_bytes, uint32_t maximum_bytes,
                              uint32_t key_request, const void* pixels) {
  auto* job = static_cast<VornMakeJobPrivate*>(pub);
  if (!job || !pixels) return;
  if (job->write_error || LoadCancel(job) != 0) return;
  if (job->frames_written + job->queued >= job->declared_frames) return;
  // This slot is free, since QueueFrame emits a frame as soon as the queue is full.
  uint32_t s = job->queued;
  ConvertBgraToPlanes(job->slot_planes[kPlaneY][s], job->slot_planes[kPlaneCr][s],
                      job->slot_planes[kPlaneCb][s], job->slot_planes[kPlaneAlpha][s],
                      static_cast<const uint8_t*>(pixels), job->source_pitch, job->width,
                      job->height, FramePool(job));
  try {
    QueueFrame(job, key_request, target_bytes, maximum_bytes);
  } catch (const std::exception&) {
    FailJob(job, "Out of memory!");
  }
}

// Makes the frames written so far readable on disk. Queued frames are not emitted, and 0 means
// that the file stayed busy.
JEX_API int32_t VornMakeFlush(VornMakeJob* pub) {
  auto* job = static_cast<VornMakeJobPrivate*>(pub);
  if (!job) return 0;
  if (!RewriteHeaderAndIndex(job)) return 0;
  WriterSection w(job);
  job->file->Flush(true);
  return 1;
}

// Ends the job and frees it, whatever the outcome. Returns the file's size, or 0 for a null or
// aborted job.
JEX_API uint64_t VornMakeClose(VornMakeJob* pub, uint32_t abort_job) {
  auto* job = static_cast<VornMakeJobPrivate*>(pub);
  if (!job) return 0;
  // A stop request (2) during a frame's compression failed that frame and so the job; one made
  // between frames keeps what was written, like a cancel from the callback (1).
  if (job->write_error) abort_job = 1;
  if (!abort_job) {
    try {
      // A cancelled job drops its queue but still keeps the frames already written.
      if (LoadCancel(job) == 0 && job->queued) EmitFrames(job, true);
    } catch (const std::exception&) {
      FailJob(job, "Out of memory!");
    }
    if (!job->write_error) {
      WriterSection w(job);
      // Waits for the file instead of giving up after 250 ms, because the last header must get to
      // disk.
      RewriteLocked(job);
      if (!job->file->Flush(true))
        FailJob(job, "Couldn't write the Vorn file (the drive may be full).");
    }
    if (job->write_error) abort_job = 1;
    // The floor follows the coding costs learned frame by frame: what it cost is known once
    // the frames are written.
    uint32_t target, least;
    if (!job->write_error && FloorOvershoot(job, &target, &least)) {
      char text[200];
      snprintf(text, sizeof text,
               "The target of %u bytes a frame is below the least a frame of this size takes "
               "(%u bytes on average): the file is larger than asked.",
               target, least);
      Report(job->status_callback, job, text);
    }
  }
  // Clears each encoder pointer, so the second pass in FreeJob finds nothing to release.
  for (uint32_t t = 0; t < job->track_count; ++t) FreeTrackState(&job->track_states[t]);
  uint64_t size;
  bool closed;
  {
    // The inner scope gives the lock back before FreeJob destroys the job that contains it.
    WriterSection w(job);
    size = job->file->Size();
    closed = job->file->Close();
  }
  // A failed close means that buffered data may be lost, so the job turns into an aborted one and
  // its temporary file is removed.
  if (!closed && !abort_job) {
    FailJob(job, "Couldn't write the Vorn file (the drive may be full).");
    abort_job = 1;
  }
  std::string temporary = job->temporary_name;
  std::string target = job->output_name;
  VornMakeStatusCallback cb = job->status_callback;
  if (abort_job) {
    RemoveFile(temporary);
    size = 0;
  } else {
    std::string why;
    if (!ReplaceFile(temporary, target, &why)) Report(cb, job, why.c_str());
  }
  FreeJob(job);
  return size;
}

JEX_API int32_t VornMakeSetMaxCPUs(int32_t n) { return SetWorkerCount(n); }

}  // extern "C"
