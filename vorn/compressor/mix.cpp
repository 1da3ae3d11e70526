/*
 * Mixes sound tracks into an existing Vorn file by copying it frame by frame and swapping the
 * audio packets at the front of each frame. VornMix hands over to MixFile, which checks the
 * input's header and index, then gives each input track and each added track a slot and a state.
 * New sound is pulled through SilenceThenPull, while MixRun watches for cancelling and for offsets
 * the index can't hold. The result grows in a temporary file with a provisional header; the real
 * header and tables go in last, and then the file takes the output's name.
 */
#include "vorn/compressor/mix.h"

#include <string.h>

#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "vorn/compressor/container_writer.h"
#include "vorn/compressor/job.h"
#include "vorn/compressor/job_internal.h"
#include "vorn/compressor/tracks.h"
#include "vorn/compressor/workers.h"

namespace {

const char kMixCreateText[] =
    "Couldn't create temporary file.\n\nSome possible reasons for this error include:\n"
    "  1) mixing to a read-only drive (like a CD-ROM),\n"
    "  2) mixing to a drive that is full (out of disk space), or\n"
    "  3) mixing multiple files to the same Vorn output filename.";
const char kDamagedText[] = "The input Vorn file is damaged.";
const char kWriteText[] = "Couldn't write the Vorn file (the drive may be full).";
// More tracks than any file of the format carries: refused before anything is sized by it.
constexpr uint32_t kMaxTracks = 0x10000;

// What a slot does with a frame: kKept copies its input packet, kReplaced skips it and codes new
// sound, kRemoved just skips it, and kAppended codes new sound without an input packet to consume.
enum class SlotKind { kKept, kReplaced, kRemoved, kAppended };

struct Slot {
  SlotKind kind;
  // Stays 0 and unread for kAppended slots.
  uint32_t input_track;  // for input tracks
};

// Sends a message as status type 2; the callback's answer is ignored, so a message can't cancel.
void Report(VornMakeStatusCallback cb, void* record, const char* text) {
  if (cb) cb(2, record, text);
}

// Marks of the state's rate and callback fields for slots that code nothing.
const auto kKeptCallback = reinterpret_cast<VornMakeAudioCallback>(uintptr_t{1});
constexpr uint32_t kRemovedRate = 0xFFFFFFFFu;

// PCM coded within one frame between two progress reports: a frame with that much sound asks
// again, so that a long frame can be cancelled.
constexpr uint64_t kPcmBetweenReports = 256 << 10;

// What the audio loop checks after every coded block: the index's range and cancel.
struct MixRun {
  VornMakeStatusCallback status;
  VornMixProgress* record;
  uint64_t pcm_since_report = 0;
  bool cancelled = false;
  bool too_big = false;

  // The frame's progress report; a non-zero answer cancels.
  void Report() {
    // Cleared before the callback runs, so the count starts again from this report whoever asked
    // for it.
    pcm_since_report = 0;
    // The flag is set here and not cleared again: a later zero answer can't revive a cancelled
    // mix.
    if (status && status(1, record, "") != 0) cancelled = true;
  }
  // Called through the PacketGuard while a packet is being coded; false makes the packet end
  // early, which the frame loop sees as stopped.
  static bool GoOn(void* context, uint64_t position, uint64_t pcm_bytes) {
    auto* run = static_cast<MixRun*>(context);
    if (position > g_largest_offset) run->too_big = true;
    // With blocks of 100000 bytes the count goes 100000, 200000, 300000; the third passes 262144,
    // so it reports and the count returns to 0.
    run->pcm_since_report += pcm_bytes;
    if (!run->cancelled && !run->too_big && run->pcm_since_report >= kPcmBetweenReports)
      run->Report();
    // A cancelled mix is discarded: the rest of the frame would be coded for nothing.
    return !run->too_big && !run->cancelled;
  }
};

}  // namespace

// Stands in for the caller's callback, with the track's state as its user value. Pending silence
// is delivered first and the caller's sound follows in the same buffer: with 1000 bytes pending
// and 4096 wanted, it writes 1000 zeros and asks the saved callback for 3096 bytes at buffer +
// 1000. Returns the bytes filled, at most wanted.
uint32_t SilenceThenPull(void* job, void* user, void* buffer, uint32_t wanted) {
  auto* s = static_cast<VornMakeTrackState*>(user);
  uint32_t zeros = 0;
  if (s->silence_pending) {
    zeros = s->silence_pending < wanted ? static_cast<uint32_t>(s->silence_pending) : wanted;
    memset(buffer, 0, zeros);
    s->silence_pending -= zeros;
  }
  uint32_t rest = wanted - zeros;
  // A buffer filled by silence alone returns here, so the caller isn't asked for zero bytes.
  if (rest == 0 || !s->saved_callback) return zeros;
  uint32_t got =
      s->saved_callback(job, s->saved_user_value, static_cast<char*>(buffer) + zeros, rest);
  // A callback that claims more than it was asked for is cut back, or the total would exceed the
  // buffer.
  if (got > rest) got = rest;
  return zeros + got;
}

// Bytes of silence put before new sound. A positive delay counts frames from 1, so delay 1 stands
// for 0 frames of silence; a negative one is in milliseconds. For -3 at 176400 bytes per second,
// 529200 / 1000 gives 529, rounded down to 528.
uint64_t DelaySilenceBytes(int32_t delay, uint32_t bytes_per_second, uint32_t rate_numerator,
                           uint32_t rate_denominator) {
  uint64_t bytes = 0;
  if (delay > 0) {
    bytes = SoundBytes(static_cast<uint64_t>(delay - 1), bytes_per_second, rate_numerator,
                       rate_denominator);
  } else if (delay < 0) {
    // Widened before the sign changes, because the lowest int32_t has no positive counterpart in
    // 32 bits.
    bytes = static_cast<uint64_t>(-static_cast<int64_t>(delay)) * bytes_per_second / 1000;
  }
  // Whole groups of 4 bytes keep 16-bit stereo samples aligned; a stray 2 bytes would swap the
  // channels.
  return bytes & ~uint64_t{3};
}

namespace {

// Returns the low 32 bits of the new file's size, or 0 when the mix is refused or discarded. From
// the creation of the states on, each return has to free them first.
uint32_t MixFile(const char* input_name, const char* output_name, uint32_t offset,
                 uint32_t rate_numerator, uint32_t rate_denominator, int32_t delay, uint32_t count,
                 VornMakeTrackDesc* descs, VornMakeStatusCallback status) {
  WorkerCount();
  auto progress = std::make_unique<VornMixProgress>();
  memset(progress.get(), 0, sizeof(VornMixProgress));
  VornMixProgress* rec = progress.get();
  if (!descs || !input_name || !output_name || !*output_name) {
    Report(status, rec, "No input, output or sound tracks were given.");
    return 0;
  }
  if (count > kMaxTracks) {
    Report(status, rec, "Too many sound tracks.");
    return 0;
  }
  if (strlen(input_name) >= sizeof(rec->input_name) ||
      strlen(output_name) + 16 > sizeof(rec->output_name)) {
    Report(status, rec, "The file name is too long.");
    return 0;
  }
  snprintf(rec->input_name, sizeof(rec->input_name), "%s", input_name);
  snprintf(rec->output_name, sizeof(rec->output_name), "%s", output_name);

  std::unique_ptr<InputFile> in(InputFile::Open(input_name));
  if (!in) {
    Report(status, rec, "Couldn't open input Vorn file.");
    return 0;
  }
  unsigned char header[44];
  if (!in->ReadAt(offset, header, 44) || memcmp(header, "VRN", 3) != 0 || header[3] < 'f' ||
      header[3] > 'i') {
    Report(status, rec, "Input file isn't a Vorn file.");
    return 0;
  }
  // Measured from the stream's start, as the index entries are; reads add offset back.
  const uint64_t stream_size = in->Size() - offset;
  const uint32_t frames = GetU32(header + 8);
  const uint32_t index_count = GetU32(header + 16);
  const uint32_t tracks = GetU32(header + 40);
  uint32_t num = GetU32(header + 28), den = GetU32(header + 32);
  // The caller's rate counts only when both parts are given; otherwise the input's own rate stays.
  if (rate_numerator != 0 && rate_denominator != 0) {
    num = rate_numerator;
    den = rate_denominator;
  }
  // Every count that sizes something must fit in the file that holds it.
  const uint64_t tables_end = 44 + uint64_t{12} * tracks + 4 * (uint64_t{index_count} + 1);
  // The counts come from the file, so they are tested in 64-bit arithmetic before the vectors
  // below are sized by them.
  if (num == 0 || den == 0 || frames > index_count || tables_end > stream_size ||
      tracks > kMaxTracks) {
    Report(status, rec, kDamagedText);
    return 0;
  }
  rec->input_size = static_cast<uint32_t>(in->Size());
  rec->width = GetU32(header + 20);
  rec->height = GetU32(header + 24);
  rec->frame_count = frames;
  rec->rate_numerator = num;
  rec->rate_denominator = den;

  std::vector<uint32_t> largest(tracks), formats(tracks), ids(tracks);
  std::vector<uint32_t> index(uint64_t{index_count} + 1);
  {
    // Three tables of one word per track, then the index with one entry more than index_count: 2
    // tracks and 100 entries take 24 + 404 = 428 bytes, so tables_end is 472.
    std::vector<unsigned char> raw(tables_end - 44);
    if (!in->ReadAt(uint64_t{offset} + 44, raw.data(), raw.size())) {
      Report(status, rec, kDamagedText);
      return 0;
    }
    for (uint32_t t = 0; t < tracks; ++t) {
      largest[t] = GetU32(&raw[4 * t]);
      formats[t] = GetU32(&raw[4 * (tracks + t)]);
      ids[t] = GetU32(&raw[4 * (2 * tracks + t)]);
    }
    for (uint64_t i = 0; i <= index_count; ++i)
      index[i] = GetU32(&raw[12 * uint64_t{tracks} + 4 * i]);
  }
  // The frames: increasing offsets inside the file, after the tables.
  uint64_t biggest = 0;
  for (uint32_t f = 0; f < frames; ++f) {
    // The low bit of an entry is a flag, not part of the offset. Two equal offsets make an empty
    // frame, which passes.
    uint64_t a = index[f] & ~1u, b = index[f + 1] & ~1u;
    if (a < tables_end || b < a || b > stream_size) {
      Report(status, rec, kDamagedText);
      return 0;
    }
    // Sizes the one buffer that is reused for each frame.
    if (b - a > biggest) biggest = b - a;
  }

  // Slots: the input tracks, each taking the first descriptor with its id (whatever its rate),
  // then the descriptors left whose rate is not 0. The originals are kept here; the caller's are
  // marked used by clearing their rates once the mix is set up.
  const std::vector<VornMakeTrackDesc> orig(descs, descs + count);
  std::vector<Slot> slots;
  // Runs parallel to slots: the descriptor's position in orig, or -1 for a kept track.
  std::vector<int64_t> slot_desc;
  std::vector<bool> used(count, false);
  for (uint32_t t = 0; t < tracks; ++t) {
    Slot s{SlotKind::kKept, t};
    int64_t match = -1;
    for (uint32_t d = 0; d < count && match < 0; ++d)
      if (orig[d].track_id == ids[t]) match = d;
    if (match >= 0) {
      // A matching descriptor without a callback is the request to remove the track.
      s.kind = orig[match].callback ? SlotKind::kReplaced : SlotKind::kRemoved;
      used[match] = true;
    }
    slots.push_back(s);
    slot_desc.push_back(match);
  }
  // A second descriptor with an input track's id is still unused here, so with a callback and a
  // rate it becomes an added track. One without a callback has nothing to remove and is passed
  // over.
  for (uint32_t d = 0; d < count; ++d) {
    if (used[d] || orig[d].sample_rate == 0) continue;
    if (orig[d].callback) {
      slots.push_back(Slot{SlotKind::kAppended, 0});
      slot_desc.push_back(d);
    }
  }
  // Every track that gets new sound: a descriptor it can be coded from, and frames short
  // enough for a packet to hold their sound.
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].kind != SlotKind::kReplaced && slots[i].kind != SlotKind::kAppended) continue;
    const VornMakeTrackDesc& d = orig[slot_desc[i]];
    const char* why = CheckTrackDesc(&d);
    if (!why) why = CheckFrameSound(d.sample_rate * d.channels * 2, num, den);
    if (why) {
      Report(status, rec, why);
      return 0;
    }
  }
  // The checks have passed; from here the descriptors count as used even if a later step fails.
  // The rates needed below are read from orig.
  for (uint32_t d = 0; d < count; ++d) descs[d].sample_rate = 0;

  // Sized once and not grown afterwards: user_value and first_changed_track point into it.
  std::vector<VornMakeTrackState> states(slots.size());
  auto free_states = [&] {
    for (auto& st : states) FreeTrackState(&st);
  };
  uint32_t out_tracks = 0;
  for (size_t i = 0; i < slots.size(); ++i) {
    VornMakeTrackState& st = states[i];
    memset(&st, 0, sizeof(st));
    const uint32_t t = slots[i].input_track;
    switch (slots[i].kind) {
      case SlotKind::kKept:
        st.track_id = ids[t];
        st.format = formats[t];
        st.largest_decoded = largest[t];
        // A marker that is not called: kept slots are copied, and the non-null value puts the
        // track in the final tables.
        st.callback = kKeptCallback;
        ++out_tracks;
        break;
      case SlotKind::kRemoved:
        st.track_id = ids[t];
        // The callback stays null from the memset, which leaves this track out of the final
        // tables.
        st.sample_rate = kRemovedRate;
        break;
      case SlotKind::kReplaced:
      case SlotKind::kAppended: {
        const VornMakeTrackDesc& d = orig[slot_desc[i]];
        if (!InitTrackState(&d, &st, frames, num, den)) {
          Report(status, rec, "Couldn't open the audio encoder of a sound track.");
          free_states();
          return 0;
        }
        st.saved_callback = d.callback;
        st.saved_user_value = d.user_value;
        // The state becomes its own user value, so SilenceThenPull can find the saved callback and
        // the silence left.
        st.callback = SilenceThenPull;
        st.user_value = &st;
        // Has to follow InitTrackState, since it needs the state's bytes_per_second.
        st.silence_pending = DelaySilenceBytes(delay, st.bytes_per_second, num, den);
        if (!rec->first_changed_track) rec->first_changed_track = &st;
        ++out_tracks;
        break;
      }
    }
    if (slots[i].kind == SlotKind::kRemoved && !rec->first_changed_track)
      rec->first_changed_track = &st;
  }

  std::vector<unsigned char> frame;
  try {
    // Caught here and not left to VornMix, which can't reach the states to free them.
    frame.resize(biggest);
  } catch (const std::bad_alloc&) {
    Report(status, rec, "Out of memory!");
    free_states();
    return 0;
  }

  std::string temporary;
  std::unique_ptr<ContainerFile> out(ContainerFile::CreateBeside(output_name, 0x40000, &temporary));
  if (!out) {
    Report(status, rec, kMixCreateText);
    free_states();
    return 0;
  }
  snprintf(rec->temporary_name, sizeof(rec->temporary_name), "%s", temporary.c_str());

  // Provisional header, tables and index; rewritten at the end.
  unsigned char head[44];
  memcpy(head, header, 44);
  // With the signature zeroed, a file left unfinished fails the "VRN" test above.
  memset(head, 0, 4);
  PutU32(head + 12, 0);
  PutU32(head + 28, num);
  PutU32(head + 32, den);
  PutU32(head + 40, out_tracks);
  out->Write(head, 44);
  // Reserves exactly what the final tables take, so rewriting them can't touch the frames that
  // follow.
  for (uint32_t i = 0; i < 3 * out_tracks; ++i) out->WriteU32(0);
  std::vector<uint32_t> out_index(uint64_t{index_count} + 1, 0);
  for (uint32_t v : out_index) out->WriteU32(v);

  MixRun run{status, rec};
  const PacketGuard guard{MixRun::GoOn, &run};
  bool damaged = false;
  bool stopped = false;  // a packet was cut short: too big or cancelled
  uint32_t largest_frame = 0;
  for (uint32_t f = 0; f < frames && !out->error(); ++f) {
    const uint64_t p = out->Position();
    if (p > g_largest_offset) {
      run.too_big = true;
      break;
    }
    rec->frame_number = f;
    rec->output_position = static_cast<uint32_t>(p);
    // A cancel here doesn't leave the loop at once: the guard cuts the next coded packet, or the
    // check at the frame's end stops it.
    run.Report();
    const uint64_t a = index[f] & ~1u, b = index[f + 1] & ~1u;
    const size_t size = static_cast<size_t>(b - a);
    if (!in->ReadAt(uint64_t{offset} + a, frame.data(), size)) {
      damaged = true;
      break;
    }
    // The new offset takes over the flag of the input's entry: 0x1A40 with an input entry of
    // 0x0F81 is stored as 0x1A41.
    out_index[f] = static_cast<uint32_t>(p) | (index[f] & 1);
    size_t at = 0;
    // Input slots come before appended ones, in track order, matching the packets in the frame.
    // `at` is the input consumed so far and never passes size, so size - at can't wrap.
    for (size_t i = 0; i < slots.size(); ++i) {
      const bool input_track = slots[i].kind != SlotKind::kAppended;
      uint64_t packet = 0;
      if (input_track) {
        if (size - at < 4) {
          damaged = true;
          break;
        }
        // A length word, then that many bytes; the 64-bit sum keeps a length of 0xFFFFFFFF from
        // wrapping to a small packet.
        packet = 4 + uint64_t{GetU32(&frame[at])};
        if (packet > size - at) {
          damaged = true;
          break;
        }
      }
      switch (slots[i].kind) {
        case SlotKind::kKept:
          out->Write(&frame[at], static_cast<size_t>(packet));
          break;
        case SlotKind::kReplaced:
        case SlotKind::kAppended:
          if (!WriteAudioPacket(out.get(), &states[i], f, num, den, rec, &guard)) stopped = true;
          break;
        case SlotKind::kRemoved:
          break;
      }
      // Skips the old packet whether or not it was copied. If a 1000-byte frame has packets of 100
      // and 200 bytes, `at` goes to 100 and 300, and the last 700 bytes are copied below.
      at += static_cast<size_t>(packet);
      if (stopped) break;
    }
    if (damaged || stopped) break;
    out->Write(&frame[at], size - at);
    const uint64_t end = out->Position();
    if (end > g_largest_offset) {
      run.too_big = true;
      break;
    }
    // The end of this frame is the start of the next, which stores the same value again; after the
    // last frame it remains as the end mark.
    out_index[f + 1] = static_cast<uint32_t>(end) | (index[f + 1] & 1);
    if (end - p > largest_frame) largest_frame = static_cast<uint32_t>(end - p);
    if (run.cancelled) break;
  }
  const bool cancelled = run.cancelled;
  const bool too_big = run.too_big;
  // Let go before ReplaceFile, as the output name may be that of the input.
  in.reset();

  // Final header with the input's revision, tables of the slots that stay, and the index.
  const uint64_t file_size = out->Size();
  memcpy(head, header, 4);
  // The size field leaves out the first 8 bytes: a 10000-byte file stores 9992.
  PutU32(head + 4, static_cast<uint32_t>(file_size - 8));
  PutU32(head + 12, largest_frame);
  out->Seek(0);
  out->Write(head, 44);
  // Each table is written whole, in the order MixFile reads them: largest, formats, ids. The
  // callback test passes out_tracks slots, which fills the reserved space exactly.
  for (size_t i = 0; i < slots.size(); ++i)
    if (states[i].callback) out->WriteU32(states[i].largest_decoded);
  for (size_t i = 0; i < slots.size(); ++i)
    if (states[i].callback) out->WriteU32(states[i].format);
  for (size_t i = 0; i < slots.size(); ++i)
    if (states[i].callback) out->WriteU32(states[i].track_id);
  for (uint32_t v : out_index) out->WriteU32(v);
  // Not sooner, because the tables above are read from the states.
  free_states();
  // Close comes first in the condition so that it runs for a damaged or oversized mix too.
  const bool written = out->Close() && !damaged && !too_big;
  out.reset();

  // A cancel alone ends without a message, since the caller asked for it; damage and size are
  // reported even then.
  if (!written || cancelled) {
    RemoveFile(temporary);
    if (damaged)
      Report(status, rec, kDamagedText);
    else if (too_big)
      Report(status, rec, "The Vorn file would reach 4 GB, which its frame index can't address.");
    else if (!cancelled)
      Report(status, rec, kWriteText);
    return 0;
  }
  std::string why;
  if (!ReplaceFile(temporary, output_name, &why)) Report(status, rec, why.c_str());
  return static_cast<uint32_t>(file_size);
}

}  // namespace

extern "C" JEX_API uint32_t VornMix(const char* input_name, const char* output_name,
                                    uint32_t offset, uint32_t rate_numerator,
                                    uint32_t rate_denominator, int32_t delay, uint32_t count,
                                    VornMakeTrackDesc* descs, VornMakeStatusCallback status) {
  // Nothing to mix: returns before the callback is used.
  if (count == 0) return 0;
  try {
    return MixFile(input_name, output_name, offset, rate_numerator, rate_denominator, delay, count,
                   descs, status);
  } catch (const std::bad_alloc&) {
    // The progress record belonged to MixFile and is gone by now, so the callback gets null.
    // Catching here keeps the exception from crossing the C interface.
    if (status) status(2, nullptr, "Out of memory!");
    return 0;
  }
}
