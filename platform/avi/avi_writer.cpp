/*
 * Writes AVI files: chunks are appended through a memory buffer to a temporary file, which takes
 * the final name in Close. Streams are declared and given formats first; the first Write calls
 * Begin, which lays down a header of fixed size. Each chunk is recorded for the indexes, and when
 * a RIFF segment would pass its limit WriteChunk ends it and starts another. Sizes and frame
 * counts are known only at the end, so Close builds the header again and writes it over the first
 * one. Any I/O error sets failed_, after which Close discards the file.
 */
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/avi/avi.h"
#include "platform/avi/avi_bytes.h"
#include "platform/file_util.h"

namespace jex::avi {

namespace {

constexpr size_t kSuperEntries = 256;  // RIFF segments a file may have
// Flush threshold, not a cap: one large Append can take the buffer past it before it is written
// out.
constexpr size_t kBufferBytes = 1 << 20;
constexpr uint32_t kAvihFlagHasIndex = 0x10;

// "00db" and its sisters for stream `s`.
uint32_t ChunkId(int s, char a, char b) { return Fourcc(char('0' + s / 10), char('0' + s % 10), a, b); }

void PutFourcc(std::vector<uint8_t>& v, uint32_t f) {
  const size_t at = v.size();
  v.resize(at + 4);
  Put32(v.data() + at, f);
}
void PutU32(std::vector<uint8_t>& v, uint32_t x) { PutFourcc(v, x); }
// Appends a chunk header with its size to be patched; returns where the size goes.
size_t OpenChunk(std::vector<uint8_t>& v, uint32_t id) {
  PutFourcc(v, id);
  const size_t at = v.size();
  PutU32(v, 0);
  return at;
}
// The size counts what follows the size field, hence the extra 4. Nested chunks work because each
// caller keeps its own position, and positions stay valid when the vector reallocates.
void CloseChunk(std::vector<uint8_t>& v, size_t at) {
  Put32(v.data() + at, uint32_t(v.size() - at - 4));
}

}  // namespace

// The temporary file is created next to the target so that Close can move it into place; an
// existing file of that name is untouched until then.
Result<std::unique_ptr<Writer>> Writer::Create(const std::string& name) {
  std::unique_ptr<Writer> w(new Writer());
  w->name_ = name;
  w->fd_ = CreateTempBeside(name, &w->temp_);
  if (w->fd_ < 0) return Status::Fail("Error creating the output AVI file.");
  return w;
}

// An open descriptor here means Close was not reached, so the partial file is removed. Close sets
// fd_ to -1, which keeps this from running twice.
Writer::~Writer() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(temp_.c_str());
  }
  if (jpeg_) tjDestroy(static_cast<tjhandle>(jpeg_));
}

// The flag is sticky: a failed write may have left a gap or partial chunk, so later calls refuse
// to go on and Close deletes the file.
Status Writer::Fail() {
  failed_ = true;
  return Status::Fail("Error writing the AVI file.");
}

// buf_start_ is the file offset of the first buffered byte. Append and Flush together keep end_
// equal to buf_start_ plus the buffer size.
Status Writer::Flush() {
  if (buf_.empty()) return Status::Ok();
  if (WriteFullAt(fd_, buf_.data(), buf_.size(), buf_start_) != buf_.size()) return Fail();
  buf_start_ += buf_.size();
  buf_.clear();
  return Status::Ok();
}

Status Writer::Append(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  buf_.insert(buf_.end(), b, b + n);
  end_ += n;
  return buf_.size() >= kBufferBytes ? Flush() : Status::Ok();
}

// Patches bytes already appended without moving end_. The flush comes first because the target may
// still be in the buffer, whose later write would overwrite the patch.
Status Writer::PutAt(uint64_t at, const void* p, size_t n) {
  JEX_TRY(Flush());
  if (WriteFullAt(fd_, p, n, at) != n) return Fail();
  return Status::Ok();
}

Result<int> Writer::CreateStream(const StreamInfo& info) {
  if (failed_) return Status::Fail("Error writing the AVI file.");
  // Chunk ids hold the stream number in two decimal digits, so 99 is the highest index. Once the
  // header is written its size is fixed and no stream can be added.
  if (begun_ || streams_.size() >= 100 || (info.type != kVideo && info.type != kAudio)) {
    return Status::Fail("Error creating the AVI stream.");
  }
  Stream s;
  s.info = info;
  streams_.push_back(std::move(s));
  return int(streams_.size() - 1);
}

Status Writer::SetCompression(int stream, const CodecChoice& choice) {
  if (stream < 0 || size_t(stream) >= streams_.size() || begun_ ||
      streams_[size_t(stream)].info.type != kVideo) {
    return Status::Fail("Error creating the compressed AVI stream.");
  }
  Stream& s = streams_[size_t(stream)];
  s.compression = choice;
  s.compressed = choice.codec == Codec::kMjpeg;
  if (s.compressed) s.info.handler = kMjpg;
  return Status::Ok();
}

// Gives the format as the file declares it, while s.format stays what the caller supplies. For
// Motion JPEG that is a 40-byte header without palette, with positive height and the uncompressed
// 24-bit size: 320 by 240 gives 230400.
std::vector<uint8_t> Writer::StoredFormat(const Stream& s) const {
  if (!s.compressed || s.format.size() < 40) return s.format;
  BitmapHeader h = ParseBitmapHeader(s.format.data());
  h.size = 40;
  h.height = h.height < 0 ? -h.height : h.height;
  h.bit_count = 24;
  h.compression = kMjpg;
  h.size_image = uint32_t(uint64_t(h.width) * uint64_t(h.height) * 3);
  h.clr_used = h.clr_important = 0;
  std::vector<uint8_t> f(40);
  StoreBitmapHeader(h, f.data());
  return f;
}

// Repeating the current format is accepted at any time. A new one may replace it before the header
// is written, or afterwards while the stream has no samples and the format fits the reserved
// space, since Close writes the header again. Beyond that, only a palette change passes.
Status Writer::SetFormat(int stream, int64_t pos, const void* format, size_t bytes) {
  const Status bad = Status::Fail("The AVI stream's format cannot change.");
  if (failed_) return Status::Fail("Error writing the AVI file.");
  if (stream < 0 || size_t(stream) >= streams_.size() || !format || bytes == 0 || bytes > (1u << 20)) {
    return bad;
  }
  Stream& s = streams_[size_t(stream)];
  const auto* f = static_cast<const uint8_t*>(format);
  if (s.format.size() == bytes && std::memcmp(s.format.data(), f, bytes) == 0) return Status::Ok();
  if (!begun_ || (s.next == 0 && bytes <= s.reserve && !s.compressed)) {
    if (s.info.type == kVideo && bytes < 40) return bad;
    if (s.info.type == kAudio && bytes < 16) return bad;
    s.format.assign(f, f + bytes);
    if (begun_) s.stored = StoredFormat(s);
    return Status::Ok();
  }
  // Palettized video may change its palette between frames, nothing else.
  if (s.info.type != kVideo || bytes != s.format.size() || std::memcmp(s.format.data(), f, 40) != 0 ||
      pos != s.next) {
    return bad;
  }
  const BitmapHeader h = ParseBitmapHeader(f);
  if (h.bit_count > 8 || h.size != 40) return bad;
  const size_t entries = (bytes - 40) / 4;
  // Finds the smallest range covering all changed colours; the fourth byte of an entry is ignored.
  // With no change, first stays at entries.
  size_t first = entries, last = 0;
  for (size_t i = 0; i < entries; ++i) {
    if (std::memcmp(s.format.data() + 40 + i * 4, f + 40 + i * 4, 3) != 0) {
      first = std::min(first, i);
      last = i;
    }
  }
  // s.stored is left alone, so the header keeps the palette the stream began with. A compressed
  // stream needs no chunk, as Write reads the new palette when it converts the next frame.
  s.format.assign(f, f + bytes);
  if (first == entries || s.compressed) return Status::Ok();
  const size_t count = last - first + 1;
  // Four bytes of head, then four per colour. If entries 10 and 12 changed, first is 10, count is
  // 3 and the chunk has 16 bytes; entry 11 is sent again unchanged. A count of 256 does not fit a
  // byte and is stored as 0.
  std::vector<uint8_t> change(4 + count * 4, 0);
  change[0] = uint8_t(first);
  change[1] = uint8_t(count == 256 ? 0 : count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* q = f + 40 + (first + i) * 4;
    // Bitmap palettes are ordered blue, green, red, but the change chunk wants red first.
    change[4 + i * 4] = q[2];
    change[5 + i * 4] = q[1];
    change[6 + i * 4] = q[0];
  }
  // Stream -1 keeps the chunk out of the stream's own entries, so it is not counted as a frame; in
  // the first segment it still gets an idx1 entry.
  return WriteChunk(-1, ChunkId(stream, 'p', 'c'), change.data(), change.size(), 0x100);
}

// Builds everything up to and including the first movi list's head. Begin and Close both call it,
// and the length must be the same for either value of open_dml, so optional parts are written as
// JUNK of equal size instead of being left out.
std::vector<uint8_t> Writer::Header(bool open_dml) const {
  std::vector<uint8_t> v;
  PutFourcc(v, Fourcc('R', 'I', 'F', 'F'));
  PutU32(v, first_riff_size_);
  PutFourcc(v, Fourcc('A', 'V', 'I', ' '));
  const size_t hdrl = OpenChunk(v, Fourcc('L', 'I', 'S', 'T'));
  PutFourcc(v, Fourcc('h', 'd', 'r', 'l'));

  const Stream* video = nullptr;
  uint32_t max_chunk = 0;
  for (const Stream& s : streams_) {
    if (!video && s.info.type == kVideo) video = &s;
    max_chunk = std::max(max_chunk, s.max_chunk);
  }
  BitmapHeader vh;
  if (video && video->format.size() >= 40) vh = ParseBitmapHeader(video->format.data());
  // The main header counts frames of the first RIFF segment only; the total over all segments goes
  // into dmlh below.
  const size_t first_frames = video && !video->segments.empty() ? video->segments[0].size() : 0;

  PutFourcc(v, Fourcc('a', 'v', 'i', 'h'));
  PutU32(v, 56);
  // Microseconds per frame, rounded down: scale 1001 and rate 30000 give 33366. A zero rate yields
  // 0 instead of a division by zero.
  const uint32_t usec = video && video->info.rate
                            ? uint32_t(std::min<uint64_t>(UINT32_MAX, uint64_t(video->info.scale) * 1000000 /
                                                                          video->info.rate))
                            : 0;
  for (uint32_t x : {usec, 0u, 0u, kAvihFlagHasIndex, uint32_t(first_frames), 0u,
                     uint32_t(streams_.size()), max_chunk, uint32_t(vh.width),
                     uint32_t(vh.height < 0 ? -vh.height : vh.height), 0u, 0u, 0u, 0u}) {
    PutU32(v, x);
  }

  for (size_t n = 0; n < streams_.size(); ++n) {
    const Stream& s = streams_[n];
    const size_t strl = OpenChunk(v, Fourcc('L', 'I', 'S', 'T'));
    PutFourcc(v, Fourcc('s', 't', 'r', 'l'));
    PutFourcc(v, Fourcc('s', 't', 'r', 'h'));
    PutU32(v, 56);
    const StreamInfo& i = s.info;
    const uint32_t block = i.type == kAudio && s.format.size() >= 16 ? ParseSoundFormat(s.format.data()).block_align : 0;
    for (uint32_t x : {i.type, i.handler, i.flags, uint32_t(i.priority | i.language << 16), i.initial_frames,
                       i.scale, i.rate, i.start, uint32_t(std::min<int64_t>(s.next, UINT32_MAX)),
                       std::max(i.suggested_buffer_size, s.max_chunk), i.quality,
                       i.type == kAudio ? (block ? block : i.sample_size) : i.sample_size}) {
      PutU32(v, x);
    }
    for (int16_t x : {i.left, i.top, i.right, i.bottom}) {
      v.push_back(uint8_t(x));
      v.push_back(uint8_t(uint16_t(x) >> 8));
    }
    const std::vector<uint8_t>& f = s.stored;
    PutFourcc(v, Fourcc('s', 't', 'r', 'f'));
    // The chunk declares the reserved size and is zero-filled past the real format, so a format
    // replaced after Begin does not shift what follows.
    PutU32(v, s.reserve);
    v.insert(v.end(), f.begin(), f.end());
    v.resize(v.size() + (s.reserve - f.size()), 0);

    // Room for the full super index is taken from the start, 24 + 16 * 256 = 4120 bytes, because
    // the number of segments is unknown until Close.
    const uint32_t indx_bytes = uint32_t(24 + 16 * kSuperEntries);
    PutFourcc(v, open_dml ? Fourcc('i', 'n', 'd', 'x') : Fourcc('J', 'U', 'N', 'K'));
    PutU32(v, indx_bytes);
    const size_t at = v.size();
    v.resize(at + indx_bytes, 0);
    if (open_dml) {
      uint8_t* p = v.data() + at;
      Put16(p, 4);  // longs per entry; sub-type 0, type 0: an index of indexes
      Put32(p + 4, uint32_t(s.super.size()));
      Put32(p + 8, i.type == kAudio ? ChunkId(int(n), 'w', 'b') : ChunkId(int(n), 'd', s.compressed ? 'c' : 'b'));
      for (size_t e = 0; e < s.super.size(); ++e) {
        // Each 16-byte entry holds the file offset of one standard index, its size with chunk
        // header, and the duration it covers.
        Put64(p + 24 + e * 16, s.super[e].first);
        Put32(p + 32 + e * 16, s.super[e].second);
        Put32(p + 36 + e * 16, s.durations[e]);
      }
    }
    CloseChunk(v, strl);
  }
  // OpenDML's total frame count.
  const size_t odml_at = v.size();
  PutFourcc(v, open_dml ? Fourcc('L', 'I', 'S', 'T') : Fourcc('J', 'U', 'N', 'K'));
  PutU32(v, 4 + 8 + 248);
  PutFourcc(v, Fourcc('o', 'd', 'm', 'l'));
  PutFourcc(v, Fourcc('d', 'm', 'l', 'h'));
  PutU32(v, 248);
  PutU32(v, video ? uint32_t(std::min<int64_t>(video->next, UINT32_MAX)) : 0);
  v.resize(odml_at + 8 + 4 + 8 + 248, 0);
  CloseChunk(v, hdrl);

  PutFourcc(v, Fourcc('L', 'I', 'S', 'T'));
  PutU32(v, first_movi_size_);
  PutFourcc(v, Fourcc('m', 'o', 'v', 'i'));
  return v;
}

// Fixes the layout. The reserve and stored format of each stream must be set before Header runs,
// since it pads by their difference. A failure on an empty format leaves begun_ unset.
Status Writer::Begin() {
  for (Stream& s : streams_) {
    if (s.format.empty()) return Status::Fail("Error creating the AVI stream.");
    size_t reserve = std::max(s.format.size(), StoredFormat(s).size());
    if (s.info.type == kVideo && !s.compressed) {
      const BitmapHeader h = ParseBitmapHeader(s.format.data());
      // Leaves space for 256 palette entries, so a format with a larger palette can still be set
      // before the first frame.
      if (h.bit_count <= 8) reserve = std::max<size_t>(reserve, 40 + 1024);
    }
    // Rounds up to even, as RIFF chunks are aligned to two bytes: 19 becomes 20.
    s.reserve = uint32_t((reserve + 1) & ~size_t(1));
    s.stored = StoredFormat(s);
    s.segments.emplace_back();
  }
  begun_ = true;
  const std::vector<uint8_t> h = Header(false);
  header_size_ = h.size();
  // The header ends with the 12 bytes of LIST, size and movi, so this is where that list starts.
  movi_list_ = header_size_ - 12;
  riff_start_ = 0;
  return Append(h.data(), h.size());
}

Status Writer::WriteChunk(int stream, uint32_t id, const void* data, size_t n, uint32_t flags) {
  if (n > UINT32_MAX - 16) return Fail();
  const uint64_t total = 8 + n + (n & 1);
  size_t entries = 0;
  for (const Stream& s : streams_) entries += s.segments.back().size();
  // Space the indexes will need if the segment ends after this chunk: 64 bytes per stream cover
  // the 32-byte index head and the new entry, and the first segment also carries idx1. With two
  // streams and 100 entries in a later segment this is 128 + 800 = 928.
  const uint64_t indexes = 64 * streams_.size() + 8 * entries + (segment_ == 0 ? 16 * (idx1_.size() + 1) + 8 : 0);
  // Requiring an entry lets a chunk larger than the limit go into a fresh segment instead of
  // closing one with nothing indexed.
  if (entries > 0 && end_ - riff_start_ + total + indexes > segment_limit_) {
    JEX_TRY(EndSegment());
    JEX_TRY(StartSegment());
  }
  // Taken after the possible segment change, which moves end_.
  const uint64_t at = end_;
  uint8_t h[8];
  Put32(h, id);
  Put32(h + 4, uint32_t(n));
  JEX_TRY(Append(h, 8));
  JEX_TRY(Append(data, n));
  // The pad byte keeps the next chunk on an even offset; the size field and index entries still
  // say n.
  if (n & 1) JEX_TRY(Append("", 1));
  if (stream >= 0) {
    Stream& s = streams_[size_t(stream)];
    s.segments.back().push_back({id, flags, at, uint32_t(n)});
    s.max_chunk = std::max(s.max_chunk, uint32_t(n));
  }
  if (segment_ == 0) idx1_.push_back({id, flags, at, uint32_t(n)});
  return Status::Ok();
}

// Must run before StartSegment, which adds new entry lists and moves riff_start_. Streams without
// chunks in this segment get no index and no super index entry.
Status Writer::EndSegment() {
  // Each stream's chunks of this segment get a standard index inside the movi list.
  for (size_t n = 0; n < streams_.size(); ++n) {
    Stream& s = streams_[n];
    const std::vector<Entry>& e = s.segments.back();
    if (e.empty()) continue;
    if (s.super.size() >= kSuperEntries) {
      failed_ = true;
      return Status::Fail("The AVI file is too large.");
    }
    std::vector<uint8_t> ix;
    PutFourcc(ix, Fourcc('i', 'x', char('0' + n / 10), char('0' + n % 10)));
    PutU32(ix, uint32_t(24 + 8 * e.size()));
    ix.resize(32, 0);
    Put16(ix.data() + 8, 2);
    ix[10] = 0;  // sub-type
    ix[11] = 1;  // an index of chunks
    Put32(ix.data() + 12, uint32_t(e.size()));
    Put32(ix.data() + 16, e.front().id);
    Put64(ix.data() + 20, riff_start_);
    uint64_t duration = 0;
    const uint32_t block = s.info.type == kAudio ? std::max<uint32_t>(1, ParseSoundFormat(s.format.data()).block_align) : 0;
    for (const Entry& x : e) {
      // Standard index offsets point at the data, past the 8-byte chunk header, and count from the
      // base stored above. Counting from the segment start keeps them within 32 bits in large
      // files.
      PutU32(ix, uint32_t(x.offset + 8 - riff_start_));
      // The top bit of the size marks a frame that is not a key frame.
      PutU32(ix, x.size | (x.flags & kKeyFrame || s.info.type == kAudio ? 0u : 0x80000000u));
      // Audio counts blocks, so 4096 bytes with 4-byte blocks add 1024; a video chunk adds one
      // frame.
      duration += block ? x.size / block : 1;
    }
    // end_ is read before the Append, so it is where this index will begin.
    s.super.emplace_back(end_, uint32_t(ix.size()));
    s.durations.push_back(uint32_t(std::min<uint64_t>(duration, UINT32_MAX)));
    JEX_TRY(Append(ix.data(), ix.size()));
  }
  return FinishSegment();
}

// Closes the current RIFF. The first segment's sizes are kept for the header that Close rewrites;
// later segments have theirs patched in place.
Status Writer::FinishSegment() {
  // Measured before idx1 is appended, because idx1 lies after the movi list but inside the RIFF.
  const uint32_t movi_size = uint32_t(end_ - movi_list_ - 8);
  if (segment_ == 0) {
    first_movi_size_ = movi_size;
    std::vector<uint8_t> idx;
    PutFourcc(idx, Fourcc('i', 'd', 'x', '1'));
    PutU32(idx, uint32_t(16 * idx1_.size()));
    for (const Entry& x : idx1_) {
      PutU32(idx, x.id);
      PutU32(idx, x.flags);
      // Offsets in idx1 count from the movi tag and point at the chunk header, so the first chunk
      // has offset 4.
      PutU32(idx, uint32_t(x.offset - (movi_list_ + 8)));
      PutU32(idx, x.size);
    }
    JEX_TRY(Append(idx.data(), idx.size()));
    first_riff_size_ = uint32_t(end_ - 8);
    return Status::Ok();
  }
  uint8_t b[4];
  Put32(b, movi_size);
  JEX_TRY(PutAt(movi_list_ + 4, b, 4));
  Put32(b, uint32_t(end_ - riff_start_ - 8));
  return PutAt(riff_start_ + 4, b, 4);
}

// Both sizes start as zero and are filled in by FinishSegment.
Status Writer::StartSegment() {
  ++segment_;
  riff_start_ = end_;
  movi_list_ = riff_start_ + 12;
  uint8_t h[24];
  Put32(h, Fourcc('R', 'I', 'F', 'F'));
  Put32(h + 4, 0);
  Put32(h + 8, Fourcc('A', 'V', 'I', 'X'));
  Put32(h + 12, Fourcc('L', 'I', 'S', 'T'));
  Put32(h + 16, 0);
  Put32(h + 20, Fourcc('m', 'o', 'v', 'i'));
  for (Stream& s : streams_) s.segments.emplace_back();
  return Append(h, 24);
}

// pos must equal the stream's next position. Audio advances by samples, while video advances by
// one frame per call whatever samples says. s.next moves only after the chunk was accepted, so a
// rejected frame can be retried at the same position.
Status Writer::Write(int stream, int64_t pos, int64_t samples, const void* data, size_t bytes,
                     uint32_t flags, int64_t* written) {
  if (written) *written = 0;
  if (failed_) return Status::Fail("Error writing the AVI file.");
  if (stream < 0 || size_t(stream) >= streams_.size() || samples < 0 || (!data && bytes)) {
    return Status::Fail("Bad AVI stream write.");
  }
  Stream& s = streams_[size_t(stream)];
  if (pos != s.next) return Status::Fail("AVI samples must be written in order.");
  if (!begun_) JEX_TRY(Begin());
  if (s.info.type == kAudio) {
    JEX_TRY(WriteChunk(stream, ChunkId(stream, 'w', 'b'), data, bytes, kKeyFrame));
    s.next += samples;
    if (written) *written = int64_t(bytes);
    return Status::Ok();
  }
  if (!s.compressed) {
    JEX_TRY(WriteChunk(stream, ChunkId(stream, 'd', 'b'), data, bytes, flags & kKeyFrame));
    s.next += 1;
    if (written) *written = int64_t(bytes);
    return Status::Ok();
  }
  // Motion JPEG: the bitmap is turned into 24-bit rows, then coded.
  const BitmapHeader h = ParseBitmapHeader(s.format.data());
  const int64_t w = h.width, ht = h.height < 0 ? -int64_t(h.height) : h.height;
  const int bits = h.bit_count;
  if (w <= 0 || ht <= 0 || w > 32768 || ht > 32768 || (bits != 8 && bits != 24 && bits != 32)) {
    return Status::Fail("Unsupported AVI video format.");
  }
  // Bitmap rows are padded to four bytes: 5 pixels at 24 bits take 15 bytes and a row of 16.
  const size_t in_row = size_t((w * bits + 31) / 32 * 4), out_row = size_t((w * 24 + 31) / 32 * 4);
  if (bytes < in_row * size_t(ht)) return Status::Fail("Bad AVI stream write.");
  scratch_.resize(out_row * size_t(ht));
  const auto* in = static_cast<const uint8_t*>(data);
  const uint8_t* palette = s.format.data() + 40;
  const size_t colours = (s.format.size() - 40) / 4;
  for (int64_t y = 0; y < ht; ++y) {
    // Top-down input is stored bottom-up like the rest.
    const uint8_t* src = in + size_t(h.height < 0 ? ht - 1 - y : y) * in_row;
    uint8_t* dst = scratch_.data() + size_t(y) * out_row;
    for (int64_t x = 0; x < w; ++x) {
      if (bits == 8) {
        const size_t c = src[x];
        // An index beyond the palette becomes black instead of reading past the format.
        const uint8_t* q = c < colours ? palette + c * 4 : nullptr;
        for (int k = 0; k < 3; ++k) dst[x * 3 + k] = q ? q[k] : 0;
      } else {
        std::memcpy(dst + x * 3, src + x * (bits / 8), 3);
      }
    }
  }
  // Created on the first compressed frame, shared by all streams and freed in the destructor.
  if (!jpeg_) jpeg_ = tjInitCompress();
  if (!jpeg_) return Status::Fail("Out of memory.");
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  if (tjCompress2(static_cast<tjhandle>(jpeg_), scratch_.data(), int(w), int(out_row), int(ht), TJPF_BGR,
                  &out, &out_size, TJSAMP_420, s.compression.quality, TJFLAG_BOTTOMUP) != 0) {
    tjFree(out);
    return Status::Fail("Error compressing the AVI frame.");
  }
  const Status st = WriteChunk(stream, ChunkId(stream, 'd', 'c'), out, out_size, kKeyFrame);
  // TurboJPEG allocated the output, so it is freed with tjFree, and before JEX_TRY can return
  // early. WriteChunk has already copied the bytes into the buffer.
  tjFree(out);
  JEX_TRY(st);
  s.next += 1;
  if (written) *written = int64_t(out_size);
  return Status::Ok();
}

Status Writer::Close() {
  if (fd_ < 0) return Status::Fail("Error writing the AVI file.");
  // A file without any samples still gets its header. The dropped results here and below are
  // covered by failed_, which write errors set.
  if (!failed_ && !begun_) (void)Begin();
  const bool open_dml = segment_ > 0;
  // A file that stayed in one segment needs just idx1; standard indexes are added once there is a
  // super index to point at them.
  if (!failed_) (void)(open_dml ? EndSegment() : FinishSegment());
  if (!failed_) {
    const std::vector<uint8_t> h = Header(open_dml);
    // A header of another length would overwrite the first chunks or leave a gap before them.
    if (h.size() != header_size_) failed_ = true;
    if (!failed_) (void)PutAt(0, h.data(), h.size());
  }
  // Data is synced before the move, so the final name is not given to a file whose contents are
  // still unwritten.
  if (!failed_ && !SyncFd(fd_)) failed_ = true;
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  if (failed_ || !closed || !MoveReplace(temp_, name_).ok()) {
    ::unlink(temp_.c_str());
    return Status::Fail("Error writing the AVI file.");
  }
  return Status::Ok();
}

}  // namespace jex::avi
