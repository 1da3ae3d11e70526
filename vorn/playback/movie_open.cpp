/*
 * Opens, loads and closes movies. MovieOpen checks the header, builds the record and its tables in
 * one allocation and the planes in a second, then chooses between frames in memory and a
 * read-ahead ring. It loads frame 1 and opens the sound tracks before it hooks the movie to the
 * shared service threads, so those find a finished record. MovieReadFrame later points frame_data
 * at the wanted frame in either storage and feeds the sound around the read. A failure after the
 * record exists and a normal close both end in ReleaseMovie, while earlier failures must close the
 * provider themselves. The Pending settings are process-wide and used up by an open.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "core/alloc.h"
#include "vorn/playback/audio/audio_decoder.h"
#include "vorn/playback/video/bundles.h"
#include "vorn/playback/container.h"
#include "vorn/playback/frame_loop.h"
#include "vorn/playback/movie.h"
#include "vorn/playback/timer.h"


PendingRate PendingFrameRate{-1, 1};
PendingTracks PendingTrackIds{1, {0}};
int64_t PendingReadBufferSize = -1;
int64_t PendingReadRate = -1;
IoProviderOpen PendingIoOpen = nullptr;

// The two constants are declared apart; a mismatch stops the build instead of giving the record
// and the video decoder arrays of different lengths.
static_assert(kBundleCount == kVideoBundleCount);

namespace {

char g_last_error[256];
MovieCloseHook g_close_hook = nullptr;

const char kOutOfMemory[] = "Out of memory.";
const char kNotVorn[] = "Not a Vorn file.";
const char* const kBadHeader = kMovieReadErrorText;

// Plane area above which a movie is refused rather than allocated (64 M samples).
constexpr uint64_t kMaxPlaneSamples = uint64_t(1) << 26;

// Restores the default of one track with id 0. MovieOpen runs this on success and on failure, so a
// requested track list lasts for one open.
void ResetPendingTracks() {
  PendingTrackIds.count = 1;
  PendingTrackIds.ids[0] = 0;
}

bool HasError() { return g_last_error[0] != 0; }

// Bytes the provider's file really has after the movie's first byte (unknown for a caller's
// provider).
uint64_t AvailableBytes(const IoProvider& io, IoProviderOpen opener) {
  // The largest value stands for "unknown", so that taking the minimum with the size in the header
  // leaves that size as the limit.
  if (opener != FileIoOpen) return UINT64_MAX;
  struct stat st;
  if (::fstat(io.fd, &st) != 0 || uint64_t(st.st_size) < io.base_offset) return UINT64_MAX;
  return uint64_t(st.st_size) - io.base_offset;
}

// Follows a changed playing rate, so that sound keeps step with the pictures: 22050 Hz in a 15/1
// movie played at 30/1 becomes 44100 Hz.
uint32_t ScaledSampleRate(uint32_t rate, const Movie* m) {
  if (!m->rate_num || !m->rate_den || !m->file_rate_num) return rate;
  // Compares the two fractions by cross-multiplying, so 30/1 and 60/2 count as the same rate.
  if (uint64_t(m->rate_num) * m->file_rate_den == uint64_t(m->file_rate_num) * m->rate_den)
    return rate;
  // rate x file den x playing num / (file num x playing den), rounded to nearest.
  unsigned __int128 num = (unsigned __int128)rate * m->file_rate_den * m->rate_num;
  // Three 32-bit factors can need 96 bits, hence the 128-bit arithmetic.
  unsigned __int128 den = (unsigned __int128)m->file_rate_num * m->rate_den;
  unsigned __int128 r = (num + den / 2) / den;
  // A rate that does not fit returns 0, which makes OpenSoundTracks leave the track out.
  return r > 0xFFFFFFFFu ? 0 : uint32_t(r);
}

void FreeTrack(SoundTrack* t, bool counted) {
  // The back-end closes first, while the ring and decoder in the track still exist.
  if (t->ops.Close) t->ops.Close(t);
  AlignedFree(t->decoder);
  AlignedFree(t->ring_start);
  if (counted) SoundTracksOpened(-1);
  std::memset(static_cast<void*>(t), 0, sizeof(*t));
}

// Opens the active tracks on the chosen back-end; tracks that cannot play are left out.
void OpenSoundTracks(Movie* m) {
  SoundTrackOpen opener = CurrentSoundTrackOpen();
  uint32_t kept = 0;
  for (uint32_t a = 0; a < m->active_tracks; ++a) {
    uint32_t t = m->active_track_list[a];
    SoundTrack* track = &m->sound_tracks[a];
    std::memset(static_cast<void*>(track), 0, sizeof(*track));
    uint32_t format = m->track_format[t];
    // A track with neither transform bit has no decoder here and is dropped.
    bool playable = (format & (TRACK_RDFT | TRACK_DCT)) != 0;
    bool ok = false;
    uint32_t channels = (format & TRACK_STEREO) ? 2 : 1;
    uint32_t file_rate = format & TRACK_RATE_MASK;
    uint32_t rate = ScaledSampleRate(file_rate, m);
    if (playable && opener && rate && file_rate) {
      if (opener(track, rate, (format & TRACK_16BIT) ? 16 : 8, channels, m->flags, m)) {
        // A back-end that leaves the mask 0 gets all ones, so masking with it clears no bits.
        if (track->alignment_mask == 0) track->alignment_mask = 0xFFFFFFFFu;
        // The largest packet rounded up to 256 bytes, so 1000 becomes 1024, and then raised to at
        // least one audio block. A size above kMaxPacketPcm is not allocated and the track is
        // dropped.
        uint64_t size = (uint64_t(m->track_largest[t]) + 255) & ~uint64_t(255);
        size = std::max<uint64_t>(size, AudioBlockBytes(file_rate, channels));
        uint8_t* ring = size <= kMaxPacketPcm ? static_cast<uint8_t*>(AlignedAlloc(size)) : nullptr;
        uint32_t dct = (format & TRACK_RDFT) ? 0 : AUDIO_DECODER_DCT;
        AudioDecoder* decoder = ring ? AudioDecoderOpen(file_rate, channels, dct) : nullptr;
        if (ring && decoder) {
          SoundTracksOpened(1);
          m->memory_total += size;
          track->eight_bit_output = (format & TRACK_16BIT) ? 0 : 1;
          track->ring_size = uint32_t(size);
          track->ring_start = track->write_pos = track->read_pos = ring;
          track->ring_end = ring + size;
          // Capping the latency at 750 keeps the unsigned subtraction below from wrapping; a
          // latency of 750 ms or more gives a target of 0.
          uint32_t latency = std::min<uint32_t>(track->latency, 750);
          // Bytes of 16-bit sound that fill 750 ms less the back-end's latency: stereo at 44100 Hz
          // with 250 ms latency gives 2 x 44100 x 2 x 500 / 1000 = 88200. The next line rounds
          // down to 4 bytes and caps the target at the ring size.
          uint64_t target = uint64_t(channels) * rate * 2 * (750 - latency) / 1000;
          track->prebuffer_target = uint32_t(std::min<uint64_t>(target & ~uint64_t(3), size));
          track->decoder = decoder;
          // Three quarters of a second before the end, in frames at the file's rate: 300 frames at
          // 30/1 give 300 - 22 = 278. Signed, since a short movie gives a negative value.
          int64_t drain = int64_t(m->frames) -
                          int64_t(3ull * m->file_rate_num / (4ull * m->file_rate_den));
          track->drain_frame = int32_t(std::max<int64_t>(drain, INT32_MIN));
          track->bytes_in_ring = 0;
          if (track->speed == 0) track->speed = 0x10000;
          ok = true;
        } else {
          // The back-end did open, so it is closed here. SoundTracksOpened has not been raised yet
          // and so is not lowered.
          AlignedFree(ring);
          AlignedFree(decoder);
          if (track->ops.Close) track->ops.Close(track);
        }
      }
    }
    if (!ok) {
      std::memset(static_cast<void*>(track), 0, sizeof(*track));
      continue;
    }
    // Closes the gaps left by dropped tracks, so that active_track_list and sound_tracks stay
    // parallel: if slots 0 and 2 open and slot 1 fails, slot 2 moves to 1.
    if (kept != a) {
      m->active_track_list[kept] = t;
      std::memcpy(static_cast<void*>(&m->sound_tracks[kept]), track, sizeof(*track));
      std::memset(static_cast<void*>(track), 0, sizeof(*track));
    }
    ++kept;
  }
  m->active_tracks = kept;
  if (m->sound_tracks[0].speed == 0) m->sound_tracks[0].speed = 0x10000;
}

// Releases what a movie holds; used by MovieClose and by a failing open.
void ReleaseMovie(Movie* m) {
  // active_tracks is still 0 when an open fails, because tracks are opened after the last point of
  // failure.
  for (uint32_t a = 0; a < m->active_tracks; ++a) FreeTrack(&m->sound_tracks[a], true);
  m->active_tracks = 0;
  AlignedFree(m->preloaded);
  // provider_open is 0 for a memory image and for a movie loaded whole, whose provider is already
  // closed, so nothing is closed twice.
  if (m->provider_open && m->io.Close) m->io.Close(&m->io);
  m->provider_open = 0;
  // Also frees the frame buffer, which lies in the ring's group; the plane group likewise holds
  // the second plane set and the alpha planes.
  AlignedFree(m->ring_group);
  AlignedFree(m->plane_group);
  // The tables, histories, bundles and sound track records share the record's own block and go
  // with it.
  std::memset(static_cast<void*>(m), 0, sizeof(*m));
  AlignedFree(m);
}

// A running service thread, or null when none can be started: the movie then does that work
// on the caller's thread only (inline read steps, sound fed from the frame loop).
ServiceThread* StartedThread(int32_t rate) {
  ServiceThread* t = ServiceThreadCreate(rate);
  // A thread that was created but cannot start is destroyed, so callers see either a running
  // thread or null.
  if (t && !ServiceThreadStart(t)) {
    ServiceThreadDestroy(t);
    t = nullptr;
  }
  return t;
}

// Keeps an error that is already set, since the deeper cause is more useful than the general text.
// Before the record exists m is null, and the caller must have closed the provider itself.
Movie* Fail(Movie* m, const char* text) {
  if (text && !HasError()) MovieSetError(text);
  if (m) ReleaseMovie(m);
  ResetPendingTracks();
  return nullptr;
}

}  // namespace

uint32_t MovieDefaultClock(void*) { return JexTimerRead(); }

const char* MovieLastError() { return g_last_error; }

void MovieSetCloseHook(MovieCloseHook hook) { g_close_hook = hook; }

void MovieSetError(const char* text) {
  std::strncpy(g_last_error, text ? text : "", sizeof(g_last_error) - 1);
  // strncpy does not terminate a text that fills the buffer.
  g_last_error[sizeof(g_last_error) - 1] = 0;
}

bool SetPendingTrackIds(const uint32_t* ids, uint32_t count) {
  // A refused list leaves the earlier one in place. An empty list cannot be set this way.
  if (count == 0 || count > kMovieMaxTracks || !ids) return false;
  PendingTrackIds.count = count;
  std::copy(ids, ids + count, PendingTrackIds.ids);
  return true;
}

uint32_t LargestFrameSpan(const uint32_t* index, uint32_t frames, uint32_t k, uint32_t* span_start,
                          uint32_t* all_key) {
  // Estimates the bytes in k frames from the mean frame size: 10 frames of 50000 bytes in total
  // with k = 15 give 75000.
  auto average = [&] {
    int64_t all = int64_t(index[frames]) - int64_t(index[0]);
    return all > 0 && frames ? uint32_t(uint64_t(all) * k / frames) : 0u;
  };
  uint32_t span = 0, start = 0;
  // A movie of no more than k frames has no window to slide, so the average is used.
  if (int64_t(frames) - int64_t(k) < 1) {
    span = average();
  } else {
    for (uint32_t s = 0; s + k < frames; ++s) {
      // The offsets still carry the key-frame bit, so a span can differ by one byte from the real
      // one: 101 to 300 gives 199, not 200.
      int64_t d = int64_t(index[s + k]) - int64_t(index[s]);
      if (d > int64_t(span)) {
        span = uint32_t(d);
        start = s;
      }
    }
    if (span == 0) span = average();
  }
  uint32_t key = 1;
  // Bit 0 of an index entry marks a key frame; a single frame without it clears the result.
  for (uint32_t i = 0; i < frames; ++i)
    if (!(index[i] & 1)) key = 0;
  if (span_start) *span_start = start;
  if (all_key) *all_key = key;
  return span;
}

Movie* MovieOpen(const void* source, uint32_t flags, uint64_t image_length) {
  if (!(flags & MOVIE_OPEN_TRACK_LIST)) ResetPendingTracks();
  uint32_t start_time = JexTimerRead();
  g_last_error[0] = 0;
  const bool memory = (flags & MOVIE_OPEN_MEMORY_IMAGE) != 0;
  const auto* image = static_cast<const uint8_t*>(source);

  IoProvider io{};
  io.fd = -1;
  uint8_t hb[kMovieHeaderBytes];
  uint64_t available = image_length;
  bool header_ok = true;
  if (memory) {
    if (!image || image_length < kMovieHeaderBytes) return Fail(nullptr, kNotVorn);
    std::memcpy(hb, image, kMovieHeaderBytes);
  } else {
    IoProviderOpen opener =
        (flags & MOVIE_OPEN_CUSTOM_IO) && PendingIoOpen ? PendingIoOpen : FileIoOpen;
    // Cleared whether or not it was used and before the opener runs, so a failed open does not
    // pass it on to the next movie.
    PendingIoOpen = nullptr;
    if (!opener(&io, source, flags)) return Fail(nullptr, "Error opening file.");
    // A caller's provider without the two reads cannot play anything: give it back.
    if (!io.Read || !io.ReadFrame) {
      if (io.Close) io.Close(&io);
      return Fail(nullptr, "Error opening file.");
    }
    available = AvailableBytes(io, opener);
    header_ok = io.Read(&io, 0, hb, kMovieHeaderBytes) == kMovieHeaderBytes;
  }
  // Needed on each failure path until the record owns the provider; from then on Fail closes it
  // through ReleaseMovie.
  auto close_io = [&] {
    if (!memory && io.Close) io.Close(&io);
  };

  MovieFileHeader h;
  ParseMovieHeader(hb, &h);
  char revision = MovieRevision(h);
  if (!header_ok || !revision) {
    close_io();
    return Fail(nullptr, kNotVorn);
  }
  if (const char* e = CheckMovieHeader(h, available)) {
    close_io();
    return Fail(nullptr, e);
  }
  MovieGeometry g = ComputeMovieGeometry(h.width, h.height);
  uint64_t luma_bytes = uint64_t(g.plane_pitch) * g.plane_rows;
  // Tested before any plane is allocated. The limit equals 8192 x 8192 samples.
  if (luma_bytes > kMaxPlaneSamples) {
    close_io();
    return Fail(nullptr, kOutOfMemory);
  }
  uint64_t set_bytes = luma_bytes + 2ull * g.chroma_pitch * g.chroma_rows;

  Movie prep{};
  prep.flags = flags;
  uint32_t open_mode = (flags & MOVIE_SCALE_MASK) >> MOVIE_SCALE_SHIFT;
  uint32_t file_mode = (h.header_flags & HEADER_SCALE_MASK) >> MOVIE_SCALE_SHIFT;
  // The caller's mode wins over the file's, and 7 turns into 0, so it overrides a file that asks
  // for scaling.
  uint32_t mode = open_mode == 7 ? 0 : open_mode ? open_mode : file_mode;
  // The header's luma-only bit has the same value as the open flag and can be merged as it is.
  prep.flags = (flags & ~MOVIE_SCALE_MASK) | (mode << MOVIE_SCALE_SHIFT) |
               (h.header_flags & HEADER_LUMA_ONLY) | RevisionFlags(revision);
  // Without alpha in the file the flag is dropped, and the alpha planes are then not allocated
  // further down.
  if (!(h.header_flags & HEADER_ALPHA)) prep.flags &= ~MOVIE_OPEN_DECODE_ALPHA;
  prep.decoded_width = h.width;
  prep.decoded_height = h.height;
  // Only the output size is doubled; the decoded size stays the file's. A 320x240 movie becomes
  // 640x480 in mode 4 and 640x240 in mode 3.
  prep.width = h.width * ((mode >= 3 && mode <= 5) ? 2 : 1);
  prep.height = h.height * ((mode == 1 || mode == 2 || mode == 4 || mode == 5) ? 2 : 1);
  prep.frames = h.frames;
  prep.size_field = h.size;
  prep.header_flags = h.header_flags;
  prep.largest_frame = h.largest_frame;
  prep.index_count = h.index_count;
  prep.tracks = h.tracks;
  prep.chroma_pitch = g.chroma_pitch;
  prep.chroma_rows = g.chroma_rows;
  prep.plane_pitch = g.plane_pitch;
  prep.plane_rows = g.plane_rows;
  prep.cells_across = g.cells_across;
  prep.cells = g.cells;
  prep.quarter_cells = g.quarter_cells;
  prep.file_rate_num = h.rate_num;
  prep.file_rate_den = h.rate_den;
  if ((flags & MOVIE_OPEN_RATE_OVERRIDE) && PendingFrameRate.num != -1) {
    prep.rate_num = uint32_t(PendingFrameRate.num);
    prep.rate_den = PendingFrameRate.den;
    // The override serves one open; the next one falls back to the file's rate unless it is set
    // again.
    PendingFrameRate.num = -1;
  } else {
    prep.rate_num = h.rate_num;
    prep.rate_den = h.rate_den;
  }
  // About one second of frames, rounded to nearest: 2997/100 gives 30. It sizes the statistics
  // rings and is also the window for the largest span, so the default read-ahead covers roughly
  // the heaviest second.
  prep.history_length =
      std::max<uint32_t>(1, uint32_t((uint64_t(h.rate_num) + h.rate_den / 2) / h.rate_den));
  // At least one slot, because sound_tracks[0] is written even when no track plays.
  uint32_t track_slots = std::clamp<uint32_t>(PendingTrackIds.count, 1, kMovieMaxTracks);
  prep.sound_track_count = track_slots;

  // First group: the record with its tables and work buffers.
  GroupAlloc group;
  uint32_t* index = nullptr;
  uint32_t* track_arrays = nullptr;
  group.Add(&prep.change_map, uint64_t(g.cells) + 16);
  for (auto& ring : prep.history) group.Add(&ring, uint64_t(prep.history_length) * 4);
  group.Add(&prep.sound_tracks, uint64_t(track_slots) * sizeof(SoundTrack));
  group.Add(&prep.active_track_list, uint64_t(track_slots) * 4);
  VideoBundleSizes(g.plane_pitch, prep.bundle_sizes);
  for (uint32_t k = 0; k < kBundleCount; ++k) group.Add(&prep.bundles[k], prep.bundle_sizes[k]);
  // One entry more than the index count, since a frame's size is the difference between its offset
  // and the next.
  group.Add(&index, (uint64_t(h.index_count) + 1) * 4);
  group.Add(&track_arrays, uint64_t(h.tracks) * 12 + 4);
  prep.memory_total = sizeof(Movie) + group.total();
  // Commit sets the pointers registered above, in prep and in the locals, so the copy of prep into
  // the block has to come after it.
  void* base = group.Commit(sizeof(Movie));
  if (!base) {
    close_io();
    return Fail(nullptr, kOutOfMemory);
  }
  Movie* m = new (base) Movie(prep);
  // The record takes over the provider here. Later code must use m->io, because the local copy no
  // longer follows its positions.
  m->io = io;
  m->io.movie = m;
  m->provider_open = memory ? 0 : 1;
  std::memset(m->change_map, 0, uint64_t(g.cells) + 16);
  for (auto* ring : m->history) std::memset(ring, 0, uint64_t(m->history_length) * 4);
  std::memset(static_cast<void*>(m->sound_tracks), 0, uint64_t(track_slots) * sizeof(SoundTrack));
  std::memset(m->active_track_list, 0, uint64_t(track_slots) * 4);
  m->frame_index = index;
  // Three arrays back to back: with 2 tracks, entries 0-1 are the largest sizes, 2-3 the formats
  // and 4-5 the ids.
  m->track_largest = track_arrays;
  m->track_format = track_arrays + h.tracks;
  m->track_id = track_arrays + 2ull * h.tracks;

  // Track tables and frame index.
  uint64_t tables = 12ull * h.tracks;
  uint64_t index_bytes = (uint64_t(h.index_count) + 1) * 4;
  if (memory) {
    std::memcpy(track_arrays, image + kMovieHeaderBytes, tables);
    std::memcpy(index, image + kMovieHeaderBytes + tables, index_bytes);
  } else {
    // Offset -1 continues where the header read stopped, so the three arrays and then the index
    // must be read in file order.
    for (uint32_t a = 0; a < 3; ++a) {
      uint32_t bytes = h.tracks * 4;
      if (bytes && m->io.Read(&m->io, -1, track_arrays + a * h.tracks, bytes) != bytes)
        return Fail(m, kBadHeader);
    }
    if (m->io.Read(&m->io, -1, index, uint32_t(index_bytes)) != index_bytes)
      return Fail(m, kBadHeader);
  }
  if (const char* e = CheckMovieTables(h, index, m->track_format)) return Fail(m, e);
  // Bit 0 is the key-frame mark and not part of the offset.
  m->first_frame_offset = index[0] & ~1u;
  uint32_t all_key = 0;
  m->largest_span = LargestFrameSpan(index, h.frames, m->history_length, &m->span_start, &all_key);

  // Second group: the plane sets and alpha planes, zeroed so that a first frame that is not a
  // key frame shows black rather than old memory.
  GroupAlloc planes;
  if (m->flags & MOVIE_OPEN_DECODE_ALPHA) {
    planes.Add(&m->alpha_planes[0], luma_bytes);
    if (!all_key) planes.Add(&m->alpha_planes[1], luma_bytes);
  }
  // When all frames are key frames none needs the previous picture, so a single plane set does and
  // both entries point to it.
  if (!all_key) planes.Add(&m->plane_sets[1], set_bytes);
  uint64_t plane_total = planes.total();
  m->plane_group = static_cast<uint8_t*>(planes.Commit(set_bytes));
  if (!m->plane_group) return Fail(m, kOutOfMemory);
  m->memory_total += set_bytes + plane_total;
  m->plane_sets[0] = m->plane_group;
  std::memset(m->plane_sets[0], 0, set_bytes);
  if (all_key) {
    m->plane_sets[1] = m->plane_sets[0];
    m->alpha_planes[1] = m->alpha_planes[0];
  } else {
    std::memset(m->plane_sets[1], 0, set_bytes);
  }
  for (int k = 0; k < 2; ++k)
    if (m->alpha_planes[k]) std::memset(m->alpha_planes[k], 0, luma_bytes);

  // Read-ahead size and read rate; negative settings other than "unset" are ignored.
  uint64_t read_ahead = m->largest_span;
  if ((flags & MOVIE_OPEN_READ_BUFFER_SIZE) && PendingReadBufferSize != -1) {
    if (PendingReadBufferSize >= 0) read_ahead = uint64_t(PendingReadBufferSize);
    // Used up even when the value was negative and ignored.
    PendingReadBufferSize = -1;
  }
  uint32_t read_rate = 0;
  if ((flags & MOVIE_OPEN_THROTTLE_READS) && PendingReadRate != -1) {
    if (PendingReadRate > 0) read_rate = uint32_t(std::min<int64_t>(PendingReadRate, 0xFFFFFFFF));
    PendingReadRate = -1;
  }

  uint64_t file_size = uint64_t(h.size) + 8;
  uint64_t ring_bytes = 0;
  if (memory) {
    m->memory_image = image + m->first_frame_offset;
    m->memory_length = image_length > m->first_frame_offset ? image_length - m->first_frame_offset : 0;
  } else {
    uint64_t rounded = m->io.RoundBufferSize ? m->io.RoundBufferSize(&m->io, read_ahead) : read_ahead;
    // A ring of at least nine tenths of the movie saves little, so the movie is loaded whole: for
    // a size of 1000000, a ring of 901120 bytes switches over and one of 884736 does not.
    if ((unsigned __int128)rounded * 10 >= uint64_t(h.size) * 9) m->flags |= MOVIE_OPEN_LOAD_ALL;
    if (m->flags & MOVIE_OPEN_LOAD_ALL) {
      // Only what the file has: a size field beyond it allocates nothing for the missing part.
      uint64_t data_end = std::min(file_size, available);
      uint64_t bytes = data_end > m->first_frame_offset ? data_end - m->first_frame_offset : 0;
      m->preloaded = static_cast<uint8_t*>(AlignedAlloc(bytes ? bytes : 1));
      if (!m->preloaded) return Fail(m, kOutOfMemory);
      m->memory_total += bytes;
      // Without a ring the read below goes straight to the file, but it still gets the simulated
      // read rate.
      if (m->io.SetRing) m->io.SetRing(&m->io, nullptr, 0, file_size, read_rate);
      uint32_t got = m->io.ReadFrame(&m->io, 0, m->first_frame_offset, m->preloaded, uint32_t(bytes));
      // The frames read in full play; the read error latches at the first frame past `got`.
      if (got < bytes) std::memset(m->preloaded + got, 0, bytes - got);
      IoStore(m->io.read_error, 0u);
      if (m->io.Close) m->io.Close(&m->io);
      m->provider_open = 0;
      // The bulk load is part of opening and must not show up as frame read time.
      IoStore(m->io.frame_read_time, 0u);
      m->memory_image = m->preloaded;
      m->memory_length = got;
    } else {
      GroupAlloc ring_group;
      ring_group.Add(&m->frame_buffer, uint64_t(h.largest_frame) + 4);
      m->ring_group = static_cast<uint8_t*>(ring_group.Commit(rounded ? rounded : 1));
      if (!m->ring_group) return Fail(m, kOutOfMemory);
      m->memory_total += rounded + ring_group.total();
      m->ring = m->ring_group;
      ring_bytes = rounded;
      if (m->io.SetRing) m->io.SetRing(&m->io, m->ring, rounded, file_size, read_rate);
      // Taken from the provider, which may use less of the buffer than it was given.
      m->read_ahead_size = m->io.ring_size;
    }
  }

  // The map has one zero entry after its last cell.
  m->change_map[m->cells] = 0;
  m->current_frame = -1;
  m->previous_frame = -1;
  m->last_decoded_frame = -1;
  m->dirty_count = -1;
  // Two frame times in milliseconds: 66 at 30/1. A rate of 0 gives 2000 instead of a division by
  // zero.
  m->skip_tolerance =
      m->rate_num ? uint32_t(std::min<uint64_t>(2000ull * m->rate_den / m->rate_num, 0xFFFFFFFFu))
                  : 2000;
  m->decode_video = 1;
  m->clock = MovieDefaultClock;
  m->clock_context = nullptr;

  // The clock must be set by now, because loading frame 1 reads it. No track is active yet, so no
  // sound is fed, and previous_frame stays -1.
  MovieReadFrame(1, m);
  m->open_time = JexTimerRead() - start_time;
  m->sound_tracks[0].speed = 0x10000;

  // Active tracks in the order of the requested ids; unknown ids are ignored, an empty list
  // opens none.
  uint32_t wanted = std::min<uint32_t>(PendingTrackIds.count, kMovieMaxTracks);
  for (uint32_t w = 0; w < wanted && m->active_tracks < track_slots; ++w) {
    for (uint32_t t = 0; t < h.tracks; ++t) {
      if (m->track_id[t] != PendingTrackIds.ids[w]) continue;
      bool dup = false;
      // An id asked for twice opens its track once.
      for (uint32_t a = 0; a < m->active_tracks; ++a) dup |= m->active_track_list[a] == t;
      if (!dup) m->active_track_list[m->active_tracks++] = t;
      break;
    }
  }
  ResetPendingTracks();
  OpenSoundTracks(m);

  // Lock callbacks first, so that no service pass runs the node without them.
  m->io.Lock = MovieIoLock;
  m->io.TryLock = MovieIoTryLock;
  m->io.Unlock = MovieIoUnlock;
  m->io.Yield = MovieIoYield;
  m->io.read_node.owner = &m->io;
  m->sound_node.owner = m;

  if (m->active_tracks) {
    m->sound_on = 1;
    // When the first track's back-end feeds itself, the movie needs no node on the sound thread.
    if (!m->sound_tracks[0].self_fed) {
      // A reference to the process-wide slot, so a thread started here also serves movies opened
      // later.
      ServiceThread*& st = SoundServiceThread();
      if (!st) st = StartedThread(-13);
      if (st) {
        ServiceThreadAddNode(SoundNodePriority, SoundNodeWork, &m->sound_node, st);
        m->sound_thread = st;
      }
    }
  }
  if (!m->memory_image && !(m->flags & MOVIE_OPEN_NO_BACKGROUND_READ)) {
    ServiceThread*& rt = ReadServiceThread();
    if (!rt) rt = StartedThread(5);
    if (rt) {
      ServiceThreadAddNode(ReadNodePriority, ReadNodeWork, &m->io.read_node, rt);
      m->read_thread = rt;
    }
  }
  if (!m->memory_image && !(m->flags & MOVIE_OPEN_SKIP_PREFILL)) {
    // Until the ring is full; a provider that reports more reads than the ring holds is
    // stopped there rather than looping for ever.
    uint64_t filled = 0;
    // The read thread may already be filling the same ring. A -1 means it holds the lock, so the
    // loop tries again; 0 means the ring is full or less than a block is left.
    while (m->io.BackgroundStep && filled <= ring_bytes) {
      int32_t got = m->io.BackgroundStep(&m->io);
      if (got == 0) break;
      if (got > 0) filled += uint64_t(got);
    }
  }
  return m;
}

void MovieClose(Movie* m) {
  if (!m) return;
  IoStore(m->io.closing, 1u);  // a throttled background read ends its wait
  MoviePause(m, 1);
  // The nodes lie inside the movie's memory, so they must be off the service threads before
  // ReleaseMovie frees it.
  int ended = ServiceThreadsRemoveMovie(m->read_thread, m->sound_thread,
                                        m->read_thread ? &m->io.read_node : nullptr,
                                        m->sound_thread ? &m->sound_node : nullptr, true);
  // The shared slot is cleared only if it still names the thread that ended; the next open then
  // starts a new one instead of using a dead pointer.
  if ((ended & kReadThreadEnded) && ReadServiceThread() == m->read_thread) ReadServiceThread() = nullptr;
  if ((ended & kSoundThreadEnded) && SoundServiceThread() == m->sound_thread)
    SoundServiceThread() = nullptr;
  if (g_close_hook) g_close_hook();
  ReleaseMovie(m);
}

bool MovieReadFrame(uint32_t n, Movie* m) {
  if (!m) return false;
  uint32_t i = n ? n - 1 : 0;
  // Fails before anything changes, so the current frame stays loaded.
  if (i >= m->frames) return false;
  m->skip_latch = 0;
  // Sound is fed before and after the read, since a slow read could otherwise let it run short.
  if (m->active_tracks) MovieFeedSound(m);
  m->previous_frame = m->current_frame;
  if (i == 0) {
    uint32_t now = MovieNow(m);
    if (!m->wrap_time) {
      // 0 means "not set", so a clock reading of 0 is stored as 1.
      m->wrap_time = now ? now : 1;
    } else if (now - m->wrap_time > 300000) {
      m->wrap_time = now ? now : 1;
      m->wrap_flag = 1;
    }
  }
  // Clears the key-frame bit from both offsets: entries 0x1001 and 0x1800 give offset 0x1000 and
  // size 0x800.
  uint32_t at = m->frame_index[i] & ~1u;
  uint32_t size = (m->frame_index[i + 1] & ~1u) - at;
  if (m->memory_image) {
    uint64_t rel = at - m->first_frame_offset;
    if (rel + size > m->memory_length) {
      // The image ends inside this frame (a cut file): the error latches here.
      m->read_error = 1;
      size = 0;
      rel = 0;
    }
    m->frame_data = m->memory_image + rel;
    m->frame_size = size;
  } else {
    // A short read leaves frame_size at the bytes that arrived, and the provider holds the error;
    // the function still returns true.
    uint32_t got = m->io.ReadFrame(&m->io, i, at, m->frame_buffer, size);
    m->frame_data = m->frame_buffer;
    m->frame_size = got;
  }
  // Stored with release order after the frame's pointer and size, so a thread that loads the new
  // number with acquire order also sees the data that belongs to it.
  IoStore(m->current_frame, int32_t(i + 1));
  if (m->active_tracks) MovieFeedSound(m);
  return true;
}
