// SFile: PCM from WAVE and raw files, Flimber and Vorn tracks (also appended to a player),
// AVI sound streams, whatever the DirectShow and QuickTime readers open, lists and numbered
// sequences, with rate, width and channel conversion.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "core/alloc.h"
#include "core/switches.h"
#include "jex_qt.h"
#include "flimber/flimber_audio.h"
#include "flimber/flimber_reader.h"
#include "media/gfile_internal.h"
#include "media/gst/ds_file.h"
#include "media/gst/gst_pipeline.h"
#include "media/readers.h"
#include "media/sound/sfile_internal.h"
#include "media/vorn_input.h"
#include "platform/file_util.h"
#include "platform/option_block.h"
#include "vorn/playback/frame_loop.h"
#include "vorn/playback/movie.h"

namespace jex::media {
// Called once OpenList has walked the whole list to add up its length, and again by SFileReset, so
// that reading begins with the first entry.
void SFileListRewind(SFile* s);

namespace {

constexpr uint32_t kWaveBuffer = 16384;
constexpr uint32_t kMaxListEntries = 100000;  // bounds the walk over a list at open

// What one open asks for, handed unchanged to each reader tried. A rate, bits or channels of 0
// takes the source's own value.
struct OpenArgs {
  uint32_t rate, bits, channels;
  // Milliseconds when positive. Negative values are video frame numbers, which StartMs and EndMs
  // convert once a reader knows its frame period.
  int32_t start, end;
  // A raw_format other than 0 makes OpenWave take the file as headerless PCM. It packs the rate
  // shifted left by 3, bit 1 for 16 bits and bit 0 for stereo, so 11025 Hz, 16-bit stereo is 11025
  // * 8 + 3 = 88203.
  uint32_t track, raw_format;
  uint64_t raw_offset;
  // False for the entries of a list, so a list named inside a list is not followed and opening
  // cannot recurse without end.
  bool allow_list;
};

bool HasExt(const std::string& n) { return HasExtension(n.c_str()) != nullptr; }
std::string WithExt(const std::string& n, const char* ext) { return HasExt(n) ? n : n + ext; }

void SetType(SFile* s, SFileType t, const char* text) {
  s->sourceType = t;
  std::snprintf(s->typeName, sizeof s->typeName, "%s", text);
}

// The block is the size of one frame in bytes, 16 * 2 / 8 = 4 for 16-bit stereo. Later code
// divides by it and by the rate, so the readers have their values accepted by FormatOf before they
// come here.
void SetSource(SFile* s, uint32_t rate, uint32_t bits, uint32_t channels) {
  s->sourceRate = rate;
  s->sourceBits = bits;
  s->sourceChannels = channels;
  s->sourceBlock = bits * channels / 8;
}

// The lowest source rate read. Recordings go down to 4000 Hz (telephony 8000, old formats 5512
// and 4000); a header stating less is damaged, and raising its sound to a usual output rate
// would make gigabytes of a small file. Every reader's format passes through FormatOf.
constexpr uint32_t kMinSoundRate = 1000;

enum class Format { kGood, kBad, kRate };

// kBad: fields no PCM source has (rate 0, bits not 8 or 16, channels not 1 or 2); kRate: a rate
// outside kMinSoundRate..kMaxSoundRate, which no recording has.
Format FormatOf(uint32_t rate, uint32_t bits, uint32_t channels) {
  if (rate == 0 || (bits != 8 && bits != 16) || (channels != 1 && channels != 2)) return Format::kBad;
  if (rate < kMinSoundRate || rate > gst::kMaxSoundRate) return Format::kRate;
  return Format::kGood;
}

// For readers that pass the file on to the next: a refused rate is kept for the open's message.
bool AcceptFormat(SFile* s, uint32_t rate, uint32_t bits, uint32_t channels) {
  const Format f = FormatOf(rate, bits, channels);
  // Kept even though later readers still get their try. OpenImpl reports it if none of them opens
  // the file.
  if (f == Format::kRate) s->priv->refused_rate = rate;
  return f == Format::kGood;
}

void RateMessage(MediaMessageFn msg, uint32_t rate) {
  if (rate < kMinSoundRate)
    MediaMessage(msg, MEDIA_MSG_ERROR, "The sound's sample rate of %u Hz is below %u Hz: no recording is that slow.",
                 rate, kMinSoundRate);
  else
    MediaMessage(msg, MEDIA_MSG_ERROR, "The sound's sample rate of %u Hz is above %u Hz: no recording is that fast.",
                 rate, gst::kMaxSoundRate);
}

// Frame numbers (negative) to milliseconds with a period in 10-microsecond units.
uint32_t StartMs(int32_t v, uint64_t period) {
  // Frames count from 1, and a start frame f begins after f - 1 periods. At 15 frames a second the
  // period is 6666, so -10 gives 9 * 6666 / 100 = 599 ms.
  if (v >= 0) return uint32_t(v);
  const uint32_t f = uint32_t(-int64_t(v));
  // With no frame period known, the number without its sign is taken as milliseconds.
  if (!period) return f;
  return uint32_t(uint64_t(f - 1) * period / 100);
}
// Unlike the start, the end includes the named frame, so it falls f periods in: -10 with a period
// of 6666 gives 666 ms. Start and end at the same frame therefore play that one frame's sound.
uint32_t EndMs(int32_t v, uint64_t period) {
  if (v >= 0) return uint32_t(v);
  // Negated in 64 bits because the lowest int32_t has no positive counterpart in 32.
  const uint32_t f = uint32_t(-int64_t(v));
  if (!period) return f;
  return uint32_t(uint64_t(f) * period / 100);
}

// How a reader gets to the start: kSeek moves the file position, kDiscard leaves a byte count for
// reading to drop, kAviSamples moves the stream position, and kQtSamples only shortens the total
// because OpenQuickTime seeks by time.
enum class Skip { kSeek, kDiscard, kAviSamples, kQtSamples };

// Start and end in source bytes; false when the start lies at or past the end (nothing applied).
bool ApplyRange(SFile* s, uint32_t start, uint32_t end, Skip how) {
  SFilePrivate* p = s->priv;
  // Neither position given: the whole sound plays.
  if (uint32_t(start + end) == 0) return true;
  const uint64_t block = s->sourceBlock, rate = s->sourceRate;
  uint64_t skip, n = 0;
  if (how == Skip::kAviSamples || how == Skip::kQtSamples) {
    // Counted in sample frames first, as the stream is addressed by them, then turned into bytes.
    // At 22050 Hz with a block of 4, 100 ms is 2205 frames, cut to 2204, or 8816 bytes.
    n = rate * start / 1000;
    n -= n % block;
    skip = n * block;
  } else {
    // Multiplying before dividing keeps the part of a second. The result is cut to a whole block,
    // since a start inside a frame would swap channels or split samples for the rest of the sound.
    skip = block * rate * start / 1000;
    skip -= skip % block;
  }
  // Checked before anything is changed, so a refused range leaves the whole sound in place. Most
  // callers ignore the result for that reason.
  if (skip >= s->total) return false;
  s->total -= skip;
  switch (how) {
    case Skip::kSeek:
      // The start becomes the new beginning of the data, which is where SFileReset returns to.
      p->data_start += skip;
      (void)JexFileSetPos(p->wave, p->data_start);
      break;
    case Skip::kDiscard:
      // discard is counted down while reading; discard_at_start keeps the full amount so that
      // SFileReset can skip it again.
      p->discard = p->discard_at_start = skip;
      break;
    case Skip::kAviSamples:
      p->avi_pos += int64_t(n);
      p->avi_start_pos = p->avi_pos;
      break;
    case Skip::kQtSamples:
      break;  // the reader seeks to the start itself
  }
  // An end before the start, such as the 0 of an end not given, plays to the end of the sound.
  // With 1000 and 3000 ms at 22050 Hz and a block of 4, 88200 bytes are skipped and 176400 kept.
  if (end >= start) {
    uint64_t length = block * rate * (end - start) / 1000;
    length -= length % block;
    // An end past the sound changes nothing, so the total never exceeds what the source has.
    if (length < s->total) s->total = length;
  }
  return true;
}

// ---- WAVE and raw --------------------------------------------------------------------------

uint32_t Le32(const uint8_t* b) { return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24; }
// Built from single bytes, so the result doesn't depend on the host's byte order or on alignment.
uint16_t Le16(const uint8_t* b) { return uint16_t(b[0] | b[1] << 8); }

// Skips chunks up to `id`; its size, or false.
bool FindChunk(JexFile* f, const char* id, uint32_t* size) {
  const uint64_t file_size = JexFileSize(f);
  for (;;) {
    uint8_t h[8];
    if (JexFileGet(f, h, 8) != 8) return false;
    const uint32_t n = Le32(h + 4);
    if (std::memcmp(h, id, 4) == 0) {
      *size = n;
      return true;
    }
    // Chunks are padded to an even length and the padding is not part of the stated size: a chunk
    // of 5 bytes takes up 6.
    const uint64_t next = JexFileGetPos(f) + n + (n & 1);
    if (next > file_size) return false;
    (void)JexFileSetPos(f, next);
  }
}

// A false return lets OpenImpl go on to the next reader. Until every check has passed the file
// belongs to this function, which closes it on failure; p->wave is set only afterwards, so
// SFileClose can't close it a second time.
bool OpenWave(SFile* s, const std::string& name, const OpenArgs& a) {
  SFilePrivate* p = s->priv;
  const std::string n = WithExt(name, ".wav");
  if (n.size() >= SFILE_NAME_SIZE || !IsRegularFile(n)) return false;
  JexFile* f = JexFileOpen(int32_t(kWaveBuffer), n.c_str(), JEXFILE_READ);
  if (!f) return false;
  const uint64_t size = JexFileSize(f);
  if (a.raw_format) {
    uint64_t offset = a.raw_offset;
    // An offset at or past the end moves to the last byte, which keeps size - offset from wrapping
    // below zero.
    if (size == 0) offset = 0;
    else if (offset >= size) offset = size - 1;
    // Undoes the packing in OpenArgs: 88203 >> 3 is 11025, and the low bits 3 mean 16 bits and two
    // channels.
    const uint32_t rate = a.raw_format >> 3, bits = (a.raw_format & 2) ? 16 : 8,
                   channels = (a.raw_format & 1) ? 2 : 1;
    if (!AcceptFormat(s, rate, bits, channels)) {
      JexFileClose(f);
      return false;
    }
    SetSource(s, rate, bits, channels);
    p->data_start = offset;
    s->total = size - offset;
  } else {
    uint8_t h[12];
    uint32_t fmt_size = 0, data_size = 0;
    // The order matters, as each check reads on from where the one before left the file. A format
    // chunk under 16 bytes lacks the fields read below.
    bool ok = JexFileGet(f, h, 12) == 12 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0 &&
              FindChunk(f, "fmt ", &fmt_size) && fmt_size >= 16;
    uint8_t fmt[16];
    if (ok) {
      // The chunk may be longer than the 16 bytes used here, so the place after it, padding
      // included, is worked out before reading into it.
      const uint64_t after = JexFileGetPos(f) + fmt_size + (fmt_size & 1);
      // Format tag 1 is plain PCM; compressed WAVE files are turned down here and left to the
      // other readers.
      ok = JexFileGet(f, fmt, 16) == 16 && Le16(fmt) == 1 && after <= size;
      if (ok) (void)JexFileSetPos(f, after);
    }
    ok = ok && FindChunk(f, "data", &data_size);
    if (ok) {
      // The byte rate and block size stored between these fields are not read; SetSource derives
      // the block itself, so a header that contradicts itself can't upset the arithmetic.
      const uint32_t channels = Le16(fmt + 2), rate = Le32(fmt + 4), bits = Le16(fmt + 14);
      ok = AcceptFormat(s, rate, bits, channels);
      if (ok) SetSource(s, rate, bits, channels);
    }
    if (!ok) {
      JexFileClose(f);
      return false;
    }
    p->data_start = JexFileGetPos(f);
    // A streamed or cut-short file states more than it holds.
    s->total = std::min<uint64_t>(data_size, size - p->data_start);
    // A partial frame at the end is left out, so remaining reaches 0 on a frame boundary.
    s->total -= s->total % s->sourceBlock;
  }
  (void)JexFileSetPos(f, p->data_start);
  p->wave = f;
  p->staging_size = kWaveBuffer;
  std::snprintf(s->name, sizeof s->name, "%s", n.c_str());
  SetType(s, SFILE_TYPE_WAVE, "Wave");
  // A WAVE file has no video frames, so the period is 0 and negative positions count as
  // milliseconds. The result is ignored: a start past the end plays everything.
  ApplyRange(s, StartMs(a.start, 0), EndMs(a.end, 0), Skip::kSeek);
  return true;
}

// ---- Flimber and Vorn ----------------------------------------------------------------------

bool SetupFlimber(SFile* s, FlimbReader* r, const OpenArgs& a, MediaMessageFn msg) {
  SFilePrivate* p = s->priv;
  const FlimbHeader& h = r->header;
  uint32_t index = 0, word = 0;
  // Track 0 picks the first track whose word is not 0. Otherwise tracks are numbered from 1, and
  // numbers above 7 mean the seventh.
  if (a.track == 0) {
    for (index = 0; index < kFlimbTrackCount && !h.trackWords[index]; ++index) {
    }
    if (index == kFlimbTrackCount) {
      MediaMessage(msg, MEDIA_MSG_ERROR, "No sound found in the Flimber file.");
      return false;
    }
  } else {
    index = (a.track >= 1 && a.track <= 7) ? a.track - 1 : 6;
    if (!h.trackWords[index]) {
      MediaMessage(msg, MEDIA_MSG_ERROR, "No sound found in the specified Flimber track.");
      return false;
    }
  }
  word = h.trackWords[index];
  // The low 24 bits hold the rate, bit 29 means 16 bits and bit 28 stereo. A word of 0x3000AC44 is
  // 44100 Hz, 16-bit stereo.
  const uint32_t rate = word & 0xFFFFFF, bits = (word & (1u << 29)) ? 16 : 8, channels = (word & (1u << 28)) ? 2 : 1;
  if (const Format f = FormatOf(rate, bits, channels); f != Format::kGood) {
    if (f == Format::kRate) RateMessage(msg, rate);
    else MediaMessage(msg, MEDIA_MSG_ERROR, "No sound found in the specified Flimber track.");
    return false;
  }
  SetSource(s, rate, bits, channels);
  p->track_bit = FlimbTrackBit(index);
  const uint64_t per_second = uint64_t(rate) * bits * channels / 8;
  // Room for two seconds, at most 64 MB. EnsureRoom enlarges the buffer later if a single frame
  // needs more.
  p->staging_size = uint32_t(std::min<uint64_t>(2 * per_second, 1u << 26));
  // Brings both forms of the frame time to units of 10 microseconds: a negative value is already
  // in them, a positive one is in milliseconds. So -6667 gives 6667, and 67 gives 6700.
  const uint64_t period = h.frameTime < 0 ? uint64_t(-int64_t(h.frameTime)) : 100 * uint64_t(h.frameTime);
  // The track's length by the clock; reading ends at the last frame whatever this says.
  s->total = per_second * h.frameCount * period / 100000;
  // Without a frame time, one second is allowed for each frame so that the total isn't 0 and the
  // sound isn't taken as ended at once.
  if (!period) s->total = per_second * h.frameCount;
  // A multiple of 4 is a whole number of frames for every accepted format, whose blocks are 1, 2
  // or 4 bytes.
  s->total &= ~uint64_t{3};
  p->flimb = r;
  SetType(s, SFILE_TYPE_FLIMBER, "Flimber");
  ApplyRange(s, StartMs(a.start, period), EndMs(a.end, period), Skip::kDiscard);
  return true;
}

// kNo lets the next reader try. kFailed means the file is of this kind but has no usable sound:
// the message is already out, and OpenImpl stops without giving another.
enum class Tried { kNo, kYes, kFailed };

Tried OpenFlimber(SFile* s, const std::string& name, const OpenArgs& a, MediaMessageFn msg) {
  const std::string n = WithExt(name, ".flm");
  if (!IsRegularFile(n)) return Tried::kNo;
  auto r = FlimbOpen(FlimbSource::Name(n.c_str()), 0);
  if (!r.ok()) return Tried::kNo;
  if (!SetupFlimber(s, *r, a, msg)) {
    // p->flimb is not set when the setup fails, so SFileClose would not release this reader.
    FlimbClose(*r);
    return Tried::kFailed;
  }
  std::snprintf(s->name, sizeof s->name, "%s", n.c_str());
  return Tried::kYes;
}

// As with SetupFlimber, the movie stays the caller's on false; the track opened here is closed
// here.
bool SetupVorn(SFile* s, Movie* m, const OpenArgs& a, MediaMessageFn msg) {
  SFilePrivate* p = s->priv;
  m->sound_on = 0;
  MovieTrack* t = MovieTrackOpen(m, a.track);
  // A track that can't be opened counts as a bad format, so the kRate branch below may rely on t.
  const Format f = t ? FormatOf(t->sample_rate, t->bits, t->channels) : Format::kBad;
  // rate_num is checked along with the format because the frame period divides by it.
  if (f != Format::kGood || !m->rate_num) {
    if (f == Format::kRate) RateMessage(msg, t->sample_rate);
    else MediaMessage(msg, MEDIA_MSG_ERROR, "No sound found in the Vorn file.");
    MovieTrackClose(t);
    return false;
  }
  SetSource(s, t->sample_rate, t->bits, t->channels);
  // A whole frame's sound after the leftover of less than one block.
  p->staging_size = std::max<uint32_t>(t->buffer_size + 4, 4096);
  // The length of one frame in units of 10 microseconds. A rate of 30000 / 1001 gives 100000 *
  // 1001 / 30000 = 3336.
  const uint64_t period = 100000ull * m->rate_den / m->rate_num;
  s->total = (uint64_t(t->channels) * t->bits * t->sample_rate / 8) * m->frames * period / 100000;
  s->total &= ~uint64_t{3};
  p->movie = m;
  p->track = t;
  SetType(s, SFILE_TYPE_VORN, "Vorn");
  ApplyRange(s, StartMs(a.start, period), EndMs(a.end, period), Skip::kDiscard);
  return true;
}

Tried OpenVorn(SFile* s, const std::string& name, const OpenArgs& a, MediaMessageFn msg) {
  const std::string n = WithExt(name, ".vrn");
  // Opened as a regular file so that a FIFO or a device never blocks; the movie reads
  // through the descriptor, which the record keeps.
  int fd = OpenRegularFile(n, O_RDONLY);
  if (fd < 0) return Tried::kNo;
  // This list is shared state outside the record. Emptying it before an open with the track list
  // flag keeps out tracks that another caller left in it; SetupVorn opens the wanted track itself.
  PendingTrackIds.count = 0;
  Movie* m = MovieOpen(&fd, MOVIE_OPEN_NO_BACKGROUND_READ | MOVIE_OPEN_WIN32_HANDLE | MOVIE_OPEN_TRACK_LIST);
  if (!m) {
    ::close(fd);
    return Tried::kNo;
  }
  // Stored before the setup, so that SFileClose closes the descriptor whether the setup works or
  // not. Above, where there is no movie, it isn't stored yet and is closed by hand.
  s->priv->exe_fd = fd;
  if (!SetupVorn(s, m, a, msg)) {
    MovieClose(m);
    return Tried::kFailed;
  }
  std::snprintf(s->name, sizeof s->name, "%s", n.c_str());
  return Tried::kYes;
}

// A player with a movie appended, recognised by its content.
Tried OpenPlayer(SFile* s, const std::string& name, const OpenArgs& a, MediaMessageFn msg) {
  SFilePrivate* p = s->priv;
  // The name is used as given, with no extension added.
  if (!IsRegularFile(name) || IsStillByLeadingBytes(name)) return Tried::kNo;
  Result<EmbeddedMovie> found = FindEmbeddedMovie(name);
  if (!found.ok()) return Tried::kNo;
  const int fd = OpenRegularFile(name, O_RDONLY);
  if (fd < 0) return Tried::kNo;
  // From here the descriptor belongs to the record. None of the returns below closes it;
  // SFileClose does.
  p->exe_fd = fd;
  const off_t at = off_t(found->movie_offset);
  // The movie begins part way into the file, so the reader is handed a descriptor already standing
  // at its first byte.
  if (::lseek(fd, at, SEEK_SET) == at) {
    auto r = FlimbOpen(FlimbSource::Handle(fd), 0);
    if (r.ok()) {
      if (SetupFlimber(s, *r, a, msg)) return Tried::kYes;
      FlimbClose(*r);
      return Tried::kFailed;
    }
  }
  PendingTrackIds.count = 0;
  // The Flimber attempt has read from the same descriptor, so the position is set again before the
  // second reader tries.
  if (::lseek(fd, at, SEEK_SET) == at) {
    int handle = fd;
    Movie* m = MovieOpen(&handle, MOVIE_OPEN_NO_BACKGROUND_READ | MOVIE_OPEN_WIN32_HANDLE | MOVIE_OPEN_SKIP_PREFILL |
                                      MOVIE_OPEN_TRACK_LIST);
    if (m) {
      if (SetupVorn(s, m, a, msg)) return Tried::kYes;
      MovieClose(m);
      return Tried::kFailed;
    }
  }
  return Tried::kNo;
}

// ---- AVI -----------------------------------------------------------------------------------

bool OpenAvi(SFile* s, const std::string& name, const OpenArgs& a) {
  SFilePrivate* p = s->priv;
  JexAVIInit();
  const std::string n = WithExt(name, ".avi");
  if (!IsRegularFile(n)) return false;
  auto opened = avi::Reader::Open(n);
  if (!opened.ok()) return false;
  std::unique_ptr<avi::Reader> r = std::move(*opened);
  const int stream = r->FindStream(avi::kAudio, int(a.track));
  if (stream < 0) return false;
  const avi::StreamInfo& info = r->info(stream);
  const std::vector<uint8_t> format = r->ReadFormat(stream, info.start);
  // ParseSoundFormat is given a bare pointer with no size, so the length is checked first.
  if (format.size() < 16) return false;
  const avi::SoundFormat f = avi::ParseSoundFormat(format.data());
  if (f.format_tag != 1 || !AcceptFormat(s, f.samples_per_sec, f.bits_per_sample, f.channels)) return false;
  const avi::FileInfo& fi = r->file_info();
  // In a file with no picture, the file's own rate divided by its scale must equal the sound's
  // sample rate; otherwise the file is left to the next reader.
  if (fi.width == 0 && fi.height == 0) {
    const uint64_t file_rate = fi.scale ? fi.rate / fi.scale : 0;
    if (file_rate != f.samples_per_sec) return false;
  }
  SetSource(s, f.samples_per_sec, f.bits_per_sample, f.channels);
  p->staging_size = kWaveBuffer;
  // The stream's length is in sample frames, so it's multiplied by the block to get bytes.
  s->total = uint64_t(info.length) * s->sourceBlock;
  uint64_t period = 0;
  // The video stream matters only for turning frame numbers into time. If there is none, the
  // period stays 0 and the numbers count as milliseconds.
  if (a.start < 0 || a.end < 0) {
    const int video = r->FindStream(avi::kVideo, 0);
    if (video >= 0 && r->info(video).rate) period = 100000ull * r->info(video).scale / r->info(video).rate;
  }
  p->avi_stream = stream;
  // Positions in avi_pos are relative to the start of the stream; ReadSource adds this first
  // sample to them.
  p->avi_first = info.start;
  p->avi = std::move(r);
  SetType(s, SFILE_TYPE_AVI, "AVI");
  std::snprintf(s->name, sizeof s->name, "%s", n.c_str());
  (void)ApplyRange(s, StartMs(a.start, period), EndMs(a.end, period), Skip::kAviSamples);
  return true;
}

// ---- DirectShow and QuickTime -----------------------------------------------------------------
// A still known by its leading bytes holds no sound: no pipeline is built for it (nor is a
// player's option block looked for in it).

bool OpenDirectShow(SFile* s, const std::string& name, const OpenArgs& a) {
  SFilePrivate* p = s->priv;
  const std::string n = WithExt(name, ".avi");
  if (!IsRegularFile(n) || IsStillByLeadingBytes(n)) return false;
  DSSFile* f = DSSFileOpen(n.c_str(), a.track);
  if (!f) return false;
  if (!AcceptFormat(s, f->rate, f->bits, f->channels)) {
    DSSFileClose(f);
    return false;
  }
  p->dss = f;
  SetSource(s, f->rate, f->bits, f->channels);
  p->staging_size = kWaveBuffer;
  // Cut to whole frames, since the reader's byte count need not end on one.
  s->total = f->totalBytes - f->totalBytes % s->sourceBlock;
  uint64_t period = 0;
  if (a.start < 0 || a.end < 0) {
    // The video's frame rate; 15 fps when the file has no video the reader can open.
    uint64_t num = 15, den = 1;
    if (DSFile* v = DSFileOpen(n.c_str(), nullptr, 0)) {
      if (v->rateNum && v->rateDen) num = v->rateNum, den = v->rateDen;
      DSFileClose(v);
    }
    // At the default of 15 frames a second this is 6666 units of 10 microseconds.
    period = 100000 * den / num;
  }
  SetType(s, SFILE_TYPE_DIRECTSHOW, "DirectShow");
  std::snprintf(s->name, sizeof s->name, "%s", n.c_str());
  (void)ApplyRange(s, StartMs(a.start, period), EndMs(a.end, period), Skip::kDiscard);
  return true;
}

bool OpenQuickTime(SFile* s, const std::string& name, const OpenArgs& a, MediaMessageFn msg) {
  SFilePrivate* p = s->priv;
  const std::string n = WithExt(name, ".mov");
  if (!IsRegularFile(n) || IsStillByLeadingBytes(n)) return false;
  QTSFile* q = QTSFileOpen(n.c_str(), a.track, msg);
  if (!q) return false;
  if (!AcceptFormat(s, q->sampleRate, q->bitsPerSample, q->channels)) {
    QTSFileClose(q);
    return false;
  }
  p->qts = q;
  SetSource(s, q->sampleRate, q->bitsPerSample, q->channels);
  p->staging_size = kWaveBuffer;
  s->total = q->totalBytes - q->totalBytes % s->sourceBlock;
  // Negative positions are frames of the video when there is one, else milliseconds.
  const uint64_t period = q->videoBasis ? 100000 * q->duration / q->videoBasis : 0;
  SetType(s, SFILE_TYPE_QUICKTIME, "QuickTime");
  std::snprintf(s->name, sizeof s->name, "%s", n.c_str());
  // Kept in milliseconds as well as applied to the total, because the reader seeks by time, here
  // and again at each SFileReset.
  const uint32_t start = StartMs(a.start, period);
  // A start past the end plays the whole sound, as for every other source.
  p->qt_start = ApplyRange(s, start, EndMs(a.end, period), Skip::kQtSamples) ? start : 0;
  QTSFileGoto(q, p->qt_start);
  return true;
}

// ---- lists ---------------------------------------------------------------------------------

SFile* OpenImpl(const char* name, const OpenArgs& a, MediaMessageFn msg);

// Output bytes of an entry opened in the list's format.
uint64_t OutputLength(const SFile* e) {
  if (!e->sourceBlock || !e->sourceRate) return 0;
  return e->total * e->outputRate * e->outputBits * e->outputChannels / 8 / (uint64_t(e->sourceBlock) * e->sourceRate);
}

// First and last are frame numbers, negated because that is how an open tells frames from
// milliseconds; 0 stays 0 and sets no limit. Asking for the list's output format makes all entries
// come out alike, so their bytes can simply follow one another.
OpenArgs EntryArgs(const SFile* list, uint32_t first, uint32_t last) {
  return OpenArgs{list->outputRate, list->outputBits, list->outputChannels, -int32_t(first), -int32_t(last), 0, 0, 0,
                  false};
}

bool OpenList(SFile* s, const std::string& working, bool is_pattern, OpenArgs a, MediaMessageFn msg) {
  SFilePrivate* p = s->priv;
  // A numbered pattern has no list file to open; OpenImpl has already put the pattern itself in
  // list_name.
  if (!is_pattern) {
    if (IsRegularFile(working)) p->list_file = JexFileOpen(4096, working.c_str(), JEXFILE_READ);
    if (!p->list_file) return false;
  }
  // Set before the first entry is opened, because EntryArgs passes these on. Values of 0 remain
  // open until an entry supplies them.
  s->outputRate = a.rate;
  s->outputBits = (a.bits == 8 || a.bits == 16) ? a.bits : 0;
  s->outputChannels = (a.channels == 1 || a.channels == 2) ? a.channels : 0;
  uint64_t total = 0;
  bool first_entry = true;
  char entry[SFILE_NAME_SIZE];
  for (uint32_t count = 0; count < kMaxListEntries; ++count) {
    uint32_t first = 0, last = 0;
    SFileNextListEntry(entry, s, &first, &last);
    if (!entry[0]) break;
    SFile* e = OpenImpl(entry, EntryArgs(s, first, last), nullptr);
    // An entry that can't be opened is passed over without a message. GetList does the same, so
    // the total matches what is played.
    if (!e) continue;
    // The first entry that opens settles what the caller left open, and later entries are
    // converted to it. It must happen before OutputLength adds up bytes in that format.
    if (first_entry) {
      if (!s->outputRate) s->outputRate = e->outputRate;
      if (!s->outputBits) s->outputBits = e->outputBits;
      if (!s->outputChannels) s->outputChannels = e->outputChannels;
      first_entry = false;
    }
    total += OutputLength(e);
    SFileClose(e);
  }
  // Also reached when entries opened but none of them gave any sound.
  if (total == 0) {
    MediaMessage(msg, MEDIA_MSG_ERROR, "No files in the list file.");
    return false;
  }
  SetType(s, SFILE_TYPE_LIST, "List");
  // For a list the source format is the output format: conversion happens inside the entries, and
  // ApplyRange below then counts in output bytes.
  SetSource(s, s->outputRate, s->outputBits, s->outputChannels);
  s->total = total;
  // A list has no single frame rate, so the sign is dropped and both positions are milliseconds.
  ApplyRange(s, uint32_t(a.start < 0 ? -int64_t(a.start) : a.start), uint32_t(a.end < 0 ? -int64_t(a.end) : a.end),
             Skip::kDiscard);
  SFileListRewind(s);
  return true;
}

void FreeRecord(SFile* s) {
  delete s->priv;
  std::memset(s, 0, sizeof *s);
  AlignedFree(s);
}

// Tries the readers in a fixed order until one accepts the file. After the private part exists,
// failures go through SFileClose, which releases whatever a reader has already stored in the
// record.
SFile* OpenImpl(const char* name, const OpenArgs& a, MediaMessageFn msg) {
  if (!name || std::strlen(name) >= SFILE_NAME_SIZE) {
    MediaMessage(msg, MEDIA_MSG_ERROR, "Error opening the audio input file.");
    return nullptr;
  }
  auto* s = static_cast<SFile*>(AlignedAlloc(sizeof(SFile)));
  if (!s) return nullptr;
  std::memset(s, 0, sizeof *s);
  s->priv = new (std::nothrow) SFilePrivate;
  if (!s->priv) {
    AlignedFree(s);
    return nullptr;
  }
  SFilePrivate* p = s->priv;
  const std::string given = name;
  // Only the list and the default name use this. Each reader gets the name as given and adds its
  // own extension, so a bare "intro" is tried as intro.wav, intro.flm, intro.vrn and so on.
  const std::string working = WithExt(given, ".wav");
  std::snprintf(s->name, sizeof s->name, "%s", working.c_str());

  bool opened = false;
  // A question mark makes the name a numbered sequence, whatever its extension.
  const bool pattern = given.find('?') != std::string::npos;
  const char* ext = HasExtension(given.c_str());
  if (a.allow_list && (pattern || (ext && StrCompareNoCase(ext, ".LST") == 0))) {
    std::snprintf(p->list_name, sizeof p->list_name, "%s", given.c_str());
    if (!OpenList(s, working, pattern, a, msg)) {
      SFileClose(s);
      return nullptr;
    }
    s->remaining = s->total;
    s->atEnd = s->total == 0;
    s->outputBlock = s->outputChannels * s->outputBits / 8;
    s->message = msg;
    return s;
  }
  Tried t = Tried::kNo;
  // The first reader to accept wins. Once t is kFailed, none of the later ones is tried, as each
  // asks for kNo.
  if (OpenWave(s, given, a)) opened = true;
  if (!opened) t = OpenFlimber(s, given, a, msg);
  if (t == Tried::kNo && !opened) t = OpenVorn(s, given, a, msg);
  if (t == Tried::kNo && !opened) t = OpenPlayer(s, given, a, msg);
  if (t == Tried::kNo && !opened && OpenDirectShow(s, given, a)) opened = true;
  if (t == Tried::kNo && !opened && OpenAvi(s, given, a)) opened = true;
  if (t == Tried::kNo && !opened && OpenQuickTime(s, given, a, msg)) opened = true;
  if (t == Tried::kYes) opened = true;
  if (!opened) {
    if (t == Tried::kNo && p->refused_rate) RateMessage(msg, p->refused_rate);
    else if (t == Tried::kNo) MediaMessage(msg, MEDIA_MSG_ERROR, "Error opening the audio input file.");
    SFileClose(s);
    return nullptr;
  }
  // Set only now, for progress messages and errors while reading. Entries of a list are opened
  // with none, so they stay silent and the list reports for them.
  s->message = msg;
  s->remaining = s->total;
  s->atEnd = s->total == 0;
  // Values the caller left at 0, or bits and channels that aren't supported, fall back to the
  // source's, so no conversion takes place for them.
  s->outputRate = a.rate ? a.rate : s->sourceRate;
  s->outputBits = (a.bits == 8 || a.bits == 16) ? a.bits : s->sourceBits;
  s->outputChannels = (a.channels == 1 || a.channels == 2) ? a.channels : s->sourceChannels;
  s->outputBlock = s->outputChannels * s->outputBits / 8;
  return s;
}

// Tests cap the staging buffers and watch their sizes (sfile_internal.h).
std::atomic<uint64_t> g_staging_cap{0};
std::atomic<uint64_t> g_largest_staging{0};

uint8_t* AllocStaging(uint64_t size) {
  uint64_t seen = g_largest_staging.load();
  // A failed exchange loads the current value into seen, so the loop ends as soon as this size is
  // stored or another thread has stored one at least as large.
  while (size > seen && !g_largest_staging.compare_exchange_weak(seen, size)) {
  }
  const uint64_t cap = g_staging_cap.load();
  // A cap of 0 means no limit. A refused size has already been recorded above.
  if (cap && size > cap) return nullptr;
  return static_cast<uint8_t*>(AlignedAlloc(size));
}

// A staging buffer that cannot be had ends the sound with an error, not as if it were over.
void StagingFailed(SFile* s) {
  MediaMessage(s->message, MEDIA_MSG_ERROR, "Out of memory");
  s->remaining = 0;
  s->atEnd = 1;
}

// Grows the staging buffer so that `room` bytes fit after the leftover at its start.
bool EnsureRoom(SFilePrivate* p, uint64_t leftover, uint64_t room) {
  // The leftover never exceeds staging_size, so the subtraction can't wrap.
  if (p->staging_size - leftover >= room) return true;
  const uint64_t size = leftover + room;
  if (size > (1u << 28)) return false;
  auto* fresh = AllocStaging(size);
  if (!fresh) return false;
  // Only the leftover is worth copying, and it must lie at the start of the old buffer; Fetch
  // moves it there before it calls ReadSource.
  std::memcpy(fresh, p->staging, leftover);
  AlignedFree(p->staging);
  // All the pointers into the old buffer move together. Callers must read staging_end again after
  // this call rather than keep a copy.
  p->staging = p->cursor = fresh;
  p->staging_end = fresh + leftover;
  p->staging_size = uint32_t(size);
  return true;
}

// Reads more source bytes at the staging end; the bytes read (0 ends the source).
uint64_t ReadSource(SFile* s, uint64_t want) {
  SFilePrivate* p = s->priv;
  const uint64_t leftover = uint64_t(p->staging_end - p->staging);
  switch (s->sourceType) {
    case SFILE_TYPE_WAVE: {
      const uint32_t n = JexFileGet(p->wave, p->staging_end, uint32_t(want));
      // Clearing remaining is what ends the loop in Fetch when the file is shorter than expected.
      if (n == 0) s->remaining = 0;
      return n;
    }
    case SFILE_TYPE_AVI: {
      int64_t bytes = 0, samples = 0;
      const Status st = p->avi->Read(p->avi_stream, p->avi_first + p->avi_pos, int64_t(want / s->sourceBlock),
                                     p->staging_end, int64_t(want), &bytes, &samples);
      // A request for at least one block that brings no samples is the end of the stream. Without
      // this check Fetch would ask again for ever.
      if (!st.ok() || (want >= s->sourceBlock && samples == 0)) {
        s->remaining = 0;
        s->atEnd = 1;
        return 0;
      }
      p->avi_pos += samples;
      return uint64_t(bytes);
    }
    case SFILE_TYPE_QUICKTIME: {
      // Past its decoded end the reader gives silence for ever: no more than it vouches for.
      want = std::min(want, QTSFileBytesLeft(p->qts));
      const uint32_t n = want ? QTSFileGet(p->qts, p->staging_end, uint32_t(want)) : 0;
      if (n == 0) s->remaining = 0;
      return n;
    }
    case SFILE_TYPE_DIRECTSHOW: {
      // The reader cannot seek: the bytes before the start are read and dropped.
      for (;;) {
        uint64_t n = DSSFileGet(p->dss, p->staging_end, uint32_t(want));
        if (n == 0) {
          s->remaining = 0;
          return 0;
        }
        // With 20000 bytes to drop and reads of 16384, the first read vanishes whole; the second
        // loses 3616 and its last 12768 bytes move down to staging_end. remaining isn't touched,
        // as ApplyRange already took the skipped part off the total.
        const uint64_t d = std::min(p->discard, n);
        if (d) std::memmove(p->staging_end, p->staging_end + d, n - d);
        n -= d;
        p->discard -= d;
        if (n) return n;
      }
    }
    case SFILE_TYPE_FLIMBER:
    case SFILE_TYPE_VORN: {
      // Each pass decodes one whole frame of the track; frames without sound give nothing.
      for (;;) {
        uint64_t n = 0;
        bool last = false;
        if (s->sourceType == SFILE_TYPE_FLIMBER) {
          FlimbReader* r = p->flimb;
          // The room this frame's sound needs, asked for before decoding because the buffer may
          // have to grow. 0 means the frame has none for this track.
          const uint64_t room = FlimbTrackAudioRoom(r, p->track_bit);
          if (room && !EnsureRoom(p, leftover, room)) {
            StagingFailed(s);
            return 0;
          }
          if (room) n = FlimbReadTrackAudio(p->track_bit, r, p->staging_end, p->staging_size - leftover);
          // Frames count from 0 here, so the last is frameCount - 1. The check comes after the
          // sound is taken, so the last frame's sound is still used.
          last = r->readError || r->currentFrame + 1 >= r->header.frameCount;
          if (!last) FlimbAdvance(r);
        } else {
          Movie* m = p->movie;
          if (p->track && !EnsureRoom(p, leftover, p->track->buffer_size)) {
            StagingFailed(s);
            return 0;
          }
          if (p->track) n = MovieTrackRead(p->track, p->staging_end);
          // Vorn frames count from 1, so the last one equals the frame count.
          last = m->current_frame < 1 || uint32_t(m->current_frame) >= m->frames;
          if (!last) MovieAdvance(m);
        }
        // The start of the range may lie many frames in, so whole frames can be dropped here
        // before one leaves something to return.
        if (p->discard) {
          const uint64_t d = std::min(p->discard, n);
          std::memmove(p->staging_end, p->staging_end + d, n - d);
          n -= d;
          p->discard -= d;
        }
        if (last) {
          // Nothing follows the last frame: what it gave is all there is.
          s->remaining = std::min(s->remaining, n);
          return n;
        }
        if (n) return n;
      }
    }
    default:
      return 0;
  }
}

// Allocated at the first read and not at the open, so that the entries OpenList opens just to
// measure them cost no buffer.
bool EnsureStaging(SFilePrivate* p) {
  if (p->staging) return true;
  p->staging = AllocStaging(std::max<uint32_t>(p->staging_size, 16));
  if (!p->staging) return false;
  // Both pointers at the end mean an empty buffer; Fetch then moves a leftover of 0 bytes to the
  // start and reads.
  p->cursor = p->staging_end = p->staging + p->staging_size;
  return true;
}

// The next source frame; false when none could be had (the end flag is then set).
bool Fetch(SFile* s, int32_t* left, int32_t* right) {
  SFilePrivate* p = s->priv;
  *left = *right = 0;
  if (!EnsureStaging(p)) {
    StagingFailed(s);
    return false;
  }
  const uint32_t block = s->sourceBlock;
  // Runs while less than one frame is buffered. A read may end inside a frame; its bytes are moved
  // to the front and the next read completes them.
  while (uint64_t(p->staging_end - p->cursor) < block && s->remaining != 0) {
    const uint64_t leftover = uint64_t(p->staging_end - p->cursor);
    std::memmove(p->staging, p->cursor, leftover);
    p->cursor = p->staging;
    p->staging_end = p->staging + leftover;
    const uint64_t want = std::min<uint64_t>(p->staging_size - leftover, s->remaining);
    uint64_t n = ReadSource(s, want);
    // Cuts off what a decoded frame holds beyond the end of the range, and keeps remaining from
    // wrapping below zero.
    n = std::min(n, s->remaining);
    s->remaining -= n;
    p->staging_end += n;
  }
  if (uint64_t(p->staging_end - p->cursor) < block) {
    s->atEnd = 1;
    return false;
  }
  const uint8_t* c = p->cursor;
  // Both depths leave here on the 16-bit scale. Samples of 8 bits are unsigned with silence at
  // 128: 128 becomes 0, 0 becomes -32768 and 255 becomes 32512. A mono source gives the same value
  // on both sides.
  if (s->sourceBits == 16) {
    *left = int16_t(c[0] | c[1] << 8);
    *right = s->sourceChannels == 2 ? int16_t(c[2] | c[3] << 8) : *left;
  } else {
    *left = (int32_t(c[0]) - 128) * 256;
    *right = s->sourceChannels == 2 ? (int32_t(c[1]) - 128) * 256 : *left;
  }
  p->cursor += block;
  p->src_count++;
  s->sourceCounter = uint32_t(p->src_count);
  // Set along with the last frame, which is still returned as good, so the caller's loop writes it
  // and then stops.
  if (uint64_t(p->staging_end - p->cursor) < block && s->remaining < block) s->atEnd = 1;
  return true;
}

// How many output frames the source frames read so far amount to: from 11025 to 44100 Hz, 3 read
// make 12 due. Working from the running counts, rather than adding up a step, keeps rounding from
// building up into drift.
uint64_t Due(const SFile* s) { return uint64_t(s->outputRate) * s->priv->src_count / s->sourceRate; }

// Gives sound from one entry per call and may return less than asked at an entry's end; the next
// call goes on with the entry after it.
uint32_t GetList(SFile* s, uint8_t* buffer, uint32_t bytes) {
  SFilePrivate* p = s->priv;
  bytes = uint32_t(std::min<uint64_t>(bytes, s->remaining));
  if (!bytes) {
    s->atEnd = 1;
    return 0;
  }
  for (uint32_t tries = 0; tries < kMaxListEntries; ++tries) {
    // A finished entry is closed here, at the next call, so at most one entry is open at a time.
    if (p->entry && p->entry->atEnd) {
      SFileClose(p->entry);
      p->entry = nullptr;
    }
    for (uint32_t skipped = 0; !p->entry; ++skipped) {
      if (skipped >= kMaxListEntries) {
        s->atEnd = 1;
        return 0;
      }
      char name[SFILE_NAME_SIZE];
      uint32_t first = 0, last = 0;
      SFileNextListEntry(name, s, &first, &last);
      if (!name[0]) {
        s->atEnd = 1;
        return 0;
      }
      p->entry = OpenImpl(name, EntryArgs(s, first, last), nullptr);
      // The start of the list falls in this entry or a later one.
      while (p->entry && p->discard) {
        const uint64_t length = OutputLength(p->entry);
        // Entries wholly before the start are skipped by their computed length without being read.
        // With 150000 bytes to drop and entries of 100000, the first is skipped and 50000 bytes of
        // the second are read away.
        if (length <= p->discard) {
          p->discard -= length;
          SFileClose(p->entry);
          p->entry = nullptr;
          break;
        }
        std::vector<uint8_t> drop(std::min<uint64_t>(p->discard, 1u << 16));
        while (p->discard && !p->entry->atEnd) {
          const uint32_t want = uint32_t(std::min<uint64_t>(p->discard, drop.size()));
          const uint32_t got = SFileGet(p->entry, drop.data(), want);
          if (!got) break;
          p->discard -= got;
        }
        // Cleared even if the entry gave less than its computed length, so the shortfall isn't
        // taken out of the next one.
        p->discard = 0;
      }
    }
    const uint32_t got = SFileGet(p->entry, buffer, bytes);
    // Nothing read from an entry at its end moves on to the next entry; 0 for another reason is
    // handed back to the caller.
    if (got || !p->entry->atEnd) {
      s->remaining -= std::min<uint64_t>(got, s->remaining);
      if (!s->remaining) s->atEnd = 1;
      return got;
    }
  }
  s->atEnd = 1;
  return 0;
}

}  // namespace

void SFileFetchSample(SFile* s, int32_t* left, int32_t* right) { (void)Fetch(s, left, right); }

// 0 lifts the cap again.
void SetSoundAllocCapForTest(uint64_t bytes) { g_staging_cap = bytes; }

uint64_t TakeLargestSoundAllocForTest() { return g_largest_staging.exchange(0); }

}  // namespace jex::media

using namespace jex::media;

extern "C" {

JEX_API SFile* SFileOpen(const char* name, uint32_t rate, uint32_t bits, uint32_t channels, int32_t start, int32_t end,
                         uint32_t track, uint32_t raw_format, uint32_t raw_low, uint32_t raw_high,
                         MediaMessageFn message) {
  // The offset of raw data arrives in two 32-bit halves. Lists are allowed here, for the name the
  // caller gives, and nowhere below it.
  const OpenArgs a{rate, bits, channels, start, end, track, raw_format, uint64_t(raw_high) << 32 | raw_low, true};
  return OpenImpl(name, a, message);
}

// Returns the bytes written, always whole output frames. At equal rates frames are copied, when
// lowering the rate several are averaged into one, and when raising it values in between are
// interpolated. The state lives in the record, so a sound read in pieces runs on smoothly.
JEX_API uint32_t SFileGet(SFile* s, void* out, uint32_t bytes) {
  if (!s || !out || !s->outputBlock) return 0;
  SFilePrivate* p = s->priv;
  if (s->message) {
    const uint64_t done = s->total - std::min(s->remaining, s->total);
    const int percent = s->total ? int(done * 100 / s->total) : 100;
    char text[64];
    std::snprintf(text, sizeof text, "Processing sound data (%i%%)...", percent);
    (void)s->message(text, p->got ? MEDIA_MSG_PROGRESS : MEDIA_MSG_PHASE);
    p->got = true;
  }
  // A request smaller than one output frame therefore gives 0 without ending the sound.
  bytes -= bytes % s->outputBlock;
  auto* buffer = static_cast<uint8_t*>(out);
  if (s->sourceType == SFILE_TYPE_LIST) return GetList(s, buffer, bytes);
  if (!s->sourceRate || !s->sourceBlock) return 0;

  const bool raising = s->outputRate > s->sourceRate, lowering = s->outputRate < s->sourceRate;
  // Interpolation needs the frame after the current one, so one is read ahead. Taking it off
  // src_count again makes the count cover only frames that have become current.
  if (raising && !p->primed && !s->atEnd) {
    p->primed = true;
    if (Fetch(s, &p->next_left, &p->next_right)) p->src_count--;
    s->sourceCounter = uint32_t(p->src_count);
  }
  uint32_t written = 0;
  while (!s->atEnd && written + s->outputBlock <= bytes) {
    int32_t l = 0, r = 0;
    p->out_count++;
    if (!raising && !lowering) {
      if (!Fetch(s, &l, &r)) {
        p->out_count--;
        break;
      }
    } else if (lowering) {
      int64_t sl = 0, sr = 0, n = 0;
      do {
        int32_t a = 0, b = 0;
        if (!Fetch(s, &a, &b)) break;
        sl += a;
        sr += b;
        ++n;
      } while (!s->atEnd && Due(s) < p->out_count);
      if (!n) {
        p->out_count--;
        break;
      }
      l = int32_t(sl / n);
      r = int32_t(sr / n);
    } else {
      // Still between two source frames: one more step along the line. The ramps carry a factor of
      // 1024 so that small steps aren't lost to rounding.
      if (Due(s) > p->out_count) {
        p->ramp_left += p->step_left;
        p->ramp_right += p->step_right;
        l = p->ramp_left / 1024;
        r = p->ramp_right / 1024;
      } else {
        // A source frame is reached. Its exact value is used and the ramp starts again from it, so
        // rounding in the steps can't add up.
        l = p->next_left;
        r = p->next_right;
        p->ramp_left = l * 1024;
        p->ramp_right = r * 1024;
        // A failed Fetch leaves zeros in the next values; putting the current ones back holds the
        // level instead of sloping to silence.
        if (!Fetch(s, &p->next_left, &p->next_right)) {
          p->next_left = l;
          p->next_right = r;
        }
        // The output frames until the next source value. For d = 4 and a rise from 0 to 1000 the
        // step is 256000, giving 250, 500 and 750 before 1000 itself. The test for 0 keeps the
        // division valid.
        const int64_t d = int64_t(Due(s)) - int64_t(p->out_count);
        if (d != 0) {
          p->step_left = int32_t(int64_t(p->next_left - l) * 1024 / d);
          p->step_right = int32_t(int64_t(p->next_right - r) * 1024 / d);
        }
      }
    }
    // Mono output takes the mean of both sides. Going from mono to stereo needs nothing here, as
    // Fetch has already filled both.
    if (s->outputChannels == 1 && l != r) l = (l + r) / 2;
    uint8_t* o = buffer + written;
    if (s->outputBits == 16) {
      o[0] = uint8_t(l);
      o[1] = uint8_t(l >> 8);
      if (s->outputChannels == 2) {
        o[2] = uint8_t(r);
        o[3] = uint8_t(r >> 8);
      }
    } else {
      // Back to unsigned 8 bits around 128: 32767 / 256 + 128 is 255, and -32768 gives 0.
      o[0] = uint8_t(l / 256 + 128);
      if (s->outputChannels == 2) o[1] = uint8_t(r / 256 + 128);
    }
    written += s->outputBlock;
  }
  s->outputCounter = uint32_t(p->out_count);
  return written;
}

// Goes back to the start of the range, not of the file, and keeps the open readers. The switch
// moves the source; what follows restores the counters shared by all types.
JEX_API void SFileReset(SFile* s) {
  if (!s) return;
  SFilePrivate* p = s->priv;
  // Bytes read ahead belong to the old position and are dropped; the buffer itself is kept.
  p->cursor = p->staging_end = p->staging;
  switch (s->sourceType) {
    case SFILE_TYPE_WAVE:
      (void)JexFileSetPos(p->wave, p->data_start);
      break;
    case SFILE_TYPE_FLIMBER:
      // Needed only when the reader has left the first frame. The track's decoder state is reset
      // below in either case.
      if (!p->flimb->readError && p->flimb->currentFrame != 0) {
        p->flimb->currentFrame = 0;
        FlimbGotoFrame(p->flimb);
        FlimbParseFrame(p->flimb);
      }
      FlimbResetTrackAudio(p->flimb);
      break;
    case SFILE_TYPE_AVI:
      p->avi_pos = p->avi_start_pos;
      break;
    case SFILE_TYPE_LIST:
      SFileListRewind(s);
      break;
    case SFILE_TYPE_QUICKTIME:
      QTSFileGoto(p->qts, p->qt_start);
      break;
    case SFILE_TYPE_DIRECTSHOW:
      // Goes back to the beginning of the sound; the discard count restored below then skips to
      // the start of the range again.
      DSSFileReset(p->dss);
      break;
    case SFILE_TYPE_VORN: {
      MovieSeek(p->movie, 1, MOVIE_SEEK_KEY);
      // A fresh decoder: the old one still holds the overlap of the last block it decoded.
      const uint32_t index = p->track->index;
      MovieTrackClose(p->track);
      p->track = MovieTrackOpen(p->movie, index);
      // Without a track there is nothing to play, and the total of 0 makes the lines below mark
      // the sound as ended.
      if (!p->track) s->total = 0;
      break;
    }
    default:
      break;
  }
  // Must follow the switch, which may have set the total to 0.
  s->remaining = s->total;
  p->discard = p->discard_at_start;
  s->atEnd = s->total == 0;
  if (p->entry) {
    SFileClose(p->entry);
    p->entry = nullptr;
  }
  // The conversion starts afresh, so the same sound comes out again.
  p->out_count = p->src_count = 0;
  s->outputCounter = s->sourceCounter = 0;
  p->primed = false;
  p->next_left = p->next_right = p->ramp_left = p->ramp_right = p->step_left = p->step_right = 0;
}

// Also cleans up after a failed open, when just some of the members are set. The order counts: a
// track is closed before its movie, and the readers before the descriptor they read through.
JEX_API void SFileClose(SFile* s) {
  if (!s) return;
  SFilePrivate* p = s->priv;
  if (p) {
    if (p->wave) JexFileClose(p->wave);
    FlimbClose(p->flimb);
    p->avi.reset();
    QTSFileClose(p->qts);
    DSSFileClose(p->dss);
    MovieTrackClose(p->track);
    if (p->movie) MovieClose(p->movie);
    if (p->exe_fd >= 0) ::close(p->exe_fd);
    AlignedFree(p->staging);
    if (p->list_file) JexFileClose(p->list_file);
    // Goes one level deep at most, as entries are opened with lists turned off and so have no
    // entry of their own.
    SFileClose(p->entry);
  }
  FreeRecord(s);
}

// Reads the switches into the values SFileOpen takes. Any output pointer may be null, and a switch
// that is absent gives 0.
JEX_API void SFileCommandLine(char* command, uint32_t* rate, uint32_t* bits, uint32_t* channels, int32_t* start,
                              int32_t* end, uint32_t* track, uint32_t* raw_format, uint32_t* raw_offset) {
  if (!command) return;
  const uint32_t r = uint32_t(GetSwitchNum(command, 'R', 0));
  const uint32_t c = uint32_t(GetSwitchNum(command, 'C', 0));
  const uint32_t b = uint32_t(GetSwitchNum(command, 'B', 0));
  const int32_t s = GetSwitchNum(command, 'S', 0);
  const int32_t e = GetSwitchNum(command, 'E', 0);
  const uint32_t t = uint32_t(GetSwitchNum(command, 'T', 0));
  uint32_t y = uint32_t(GetSwitchNum(command, 'Y', 0));
  uint32_t offset = 0;
  // Raw formats are numbered from 1, so 0 can mean none. D and K, the rate and the offset, are
  // looked at only for these.
  if (y >= 1 && y <= 5) {
    const uint32_t d = uint32_t(GetSwitchNum(command, 'D', 11025));
    offset = uint32_t(GetSwitchNum(command, 'K', 0));
    // Packs the rate above the low three bits, as OpenWave unpacks it: Y of 4 with D of 22050
    // gives 3 + 176400 = 176403, which is 16-bit stereo.
    y = y - 1 + 8 * d;
  }
  if (rate) *rate = r;
  if (channels) *channels = c;
  if (bits) *bits = b;
  if (start) *start = s;
  if (end) *end = e;
  if (track) *track = t;
  if (raw_format) *raw_format = y;
  if (raw_offset) *raw_offset = offset;
}

}  // extern "C"
