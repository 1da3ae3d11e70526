/*
 * Opens RIFF AVI files and serves their samples, formats and decoded frames. Parse walks the
 * nested chunks into stream headers, then fills a chunk list per stream from OpenDML indexes, idx1
 * or a scan of the data. Read, ReadFormat and GetFrame work from those lists and fetch sample
 * bytes from the file when asked. Positions from callers include the stream's start, which is
 * subtracted before a list is consulted. GetFrame finds the chunk and Decode turns it into a
 * bitmap in frame_, a buffer that the next decoded frame overwrites.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/avi/avi.h"
#include "platform/avi/avi_bytes.h"
#include "platform/file_util.h"

namespace jex::avi {

namespace {

constexpr uint32_t kRiff = Fourcc('R', 'I', 'F', 'F');
constexpr uint32_t kList = Fourcc('L', 'I', 'S', 'T');
constexpr uint32_t kAviForm = Fourcc('A', 'V', 'I', ' ');
constexpr uint32_t kAvixForm = Fourcc('A', 'V', 'I', 'X');
constexpr uint32_t kHdrl = Fourcc('h', 'd', 'r', 'l');
constexpr uint32_t kStrl = Fourcc('s', 't', 'r', 'l');
constexpr uint32_t kMovi = Fourcc('m', 'o', 'v', 'i');
constexpr uint32_t kRec = Fourcc('r', 'e', 'c', ' ');
constexpr uint32_t kIdx1 = Fourcc('i', 'd', 'x', '1');
constexpr uint32_t kIndx = Fourcc('i', 'n', 'd', 'x');
constexpr uint32_t kAvih = Fourcc('a', 'v', 'i', 'h');
constexpr uint32_t kStrh = Fourcc('s', 't', 'r', 'h');
constexpr uint32_t kStrf = Fourcc('s', 't', 'r', 'f');

constexpr int kMaxStreams = 100;            // two decimal digits in chunk ids
constexpr uint32_t kMaxFormat = 1 << 20;    // bytes of a stream format
constexpr int64_t kMaxPixels = 1 << 28;     // per frame
constexpr int kMaxSide = 32768;

// The stream number and two-letter kind of a data chunk id ("00db"), or -1.
int StreamOfId(uint32_t id) {
  // The first character of an id lies in the low byte, so "12wb" gives a = 1, b = 2 and stream 12.
  // An id such as LIST fails the digit test and gives -1.
  const int a = int(id & 0xFF) - '0', b = int((id >> 8) & 0xFF) - '0';
  if (a < 0 || a > 9 || b < 0 || b > 9) return -1;
  return a * 10 + b;
}
// The last two characters, in the byte order Kind produces, so the two values compare directly.
uint16_t KindOfId(uint32_t id) { return uint16_t(id >> 16); }
constexpr uint16_t Kind(char a, char b) { return uint16_t(uint8_t(a) | uint8_t(b) << 8); }

bool IsVideoKind(uint16_t k) { return k == Kind('d', 'b') || k == Kind('d', 'c'); }

// Counts the palette entries the format really holds, whatever its header claims. A clr_used of 0
// stands for a full palette: an 8-bit format with 400 bytes after its header asks for 256 entries
// but gets 100.
uint32_t PaletteEntries(const BitmapHeader& h, size_t format_bytes) {
  if (h.bit_count > 8) return 0;
  uint32_t n = h.clr_used ? h.clr_used : (1u << h.bit_count);
  n = std::min<uint32_t>(n, 1u << h.bit_count);
  const size_t room = format_bytes > h.size ? (format_bytes - h.size) / 4 : 0;
  return uint32_t(std::min<size_t>(n, room));
}

// Bitmap rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, which round up to 4
// words or 16 bytes.
size_t RowBytes(int64_t width, int bits) { return size_t(((width * bits + 31) / 32) * 4); }

// Applies an AVIPALCHANGE record (first entry, count with 0 = 256, flags, RGBX entries) to
// the palette of a bitmap format; false when it does not fit.
bool ApplyPaletteChange(std::vector<uint8_t>& format, const std::vector<uint8_t>& change) {
  if (change.size() < 4 || format.size() < 40) return false;
  const BitmapHeader h = ParseBitmapHeader(format.data());
  const uint32_t first = change[0];
  const uint32_t count = change[1] ? change[1] : 256;
  if (change.size() < 4 + size_t(count) * 4) return false;
  const uint32_t entries = PaletteEntries(h, format.size());
  // Refused as a whole before anything is written, so a change that does not fit leaves the
  // palette untouched. A count byte of 0 means 256 and therefore fits only a full palette with
  // first = 0.
  if (first + count > entries) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* q = format.data() + h.size + (first + i) * 4;
    const uint8_t* e = change.data() + 4 + i * 4;
    // The record stores red first and the bitmap palette blue first, so the two are swapped.
    q[0] = e[2];
    q[1] = e[1];
    q[2] = e[0];
    q[3] = 0;
  }
  return true;
}

}  // namespace

// Needs 40 readable bytes at p, which callers check beforehand. The fields are taken as they
// stand; Decode tests their ranges.
BitmapHeader ParseBitmapHeader(const uint8_t* p) {
  BitmapHeader h;
  h.size = Le32(p);
  h.width = int32_t(Le32(p + 4));
  h.height = int32_t(Le32(p + 8));
  h.planes = Le16(p + 12);
  h.bit_count = Le16(p + 14);
  h.compression = Le32(p + 16);
  h.size_image = Le32(p + 20);
  h.x_pels_per_meter = int32_t(Le32(p + 24));
  h.y_pels_per_meter = int32_t(Le32(p + 28));
  h.clr_used = Le32(p + 32);
  h.clr_important = Le32(p + 36);
  return h;
}

// Writes exactly 40 bytes, whatever h.size says; a palette behind them is up to the caller.
void StoreBitmapHeader(const BitmapHeader& h, uint8_t* p) {
  Put32(p, h.size);
  Put32(p + 4, uint32_t(h.width));
  Put32(p + 8, uint32_t(h.height));
  Put16(p + 12, h.planes);
  Put16(p + 14, h.bit_count);
  Put32(p + 16, h.compression);
  Put32(p + 20, h.size_image);
  Put32(p + 24, uint32_t(h.x_pels_per_meter));
  Put32(p + 28, uint32_t(h.y_pels_per_meter));
  Put32(p + 32, h.clr_used);
  Put32(p + 36, h.clr_important);
}

// Needs 16 readable bytes at p; Parse refuses a sound stream with a shorter format before calling
// this.
SoundFormat ParseSoundFormat(const uint8_t* p) {
  SoundFormat f;
  f.format_tag = Le16(p);
  f.channels = Le16(p + 2);
  f.samples_per_sec = Le32(p + 4);
  f.avg_bytes_per_sec = Le32(p + 8);
  f.block_align = Le16(p + 12);
  f.bits_per_sample = Le16(p + 14);
  return f;
}

void StoreSoundFormat(const SoundFormat& f, uint8_t* p) {
  Put16(p, f.format_tag);
  Put16(p + 2, f.channels);
  Put32(p + 4, f.samples_per_sec);
  Put32(p + 8, f.avg_bytes_per_sec);
  Put16(p + 12, f.block_align);
  Put16(p + 14, f.bits_per_sample);
}

Result<std::unique_ptr<Reader>> Reader::Open(const std::string& name) {
  std::unique_ptr<Reader> r(new Reader());
  r->fd_ = OpenRegularFile(name, O_RDONLY);
  if (r->fd_ < 0) return Status::Fail("Error opening the AVI file.");
  struct stat st{};
  if (::fstat(r->fd_, &st) != 0) return Status::Fail("Error opening the AVI file.");
  // Must be set before Parse, because ReadData measures each request against it. If Parse fails,
  // the Reader is destroyed on return and its destructor closes the descriptor.
  r->file_.file_size = uint64_t(st.st_size);
  JEX_TRY(r->Parse());
  return r;
}

Reader::~Reader() {
  if (fd_ >= 0) ::close(fd_);
  if (jpeg_) tjDestroy(static_cast<tjhandle>(jpeg_));
}

Status Reader::ReadData(uint64_t offset, void* dest, size_t n) const {
  // Comparing n with the bytes left avoids a sum that could overflow: in a 100-byte file, 20 bytes
  // at offset 90 are refused because 20 > 10. A short read also counts as a failure.
  if (offset > file_.file_size || n > file_.file_size - offset ||
      ReadFullAt(fd_, dest, n, offset) != int64_t(n)) {
    return Status::Fail("Error reading the AVI file.");
  }
  return Status::Ok();
}

// Works in three steps: the chunk tree, the choice of index, then lengths and sample tables. The
// order matters, since the index readers sort chunks by the stream types found in the first step,
// and the tables are computed from the finished chunk lists.
Status Reader::Parse() {
  const Status bad = Status::Fail("Not an AVI file.");
  uint8_t head[12];
  if (!ReadData(0, head, 12).ok() || Le32(head) != kRiff || Le32(head + 8) != kAviForm) return bad;

  const uint64_t size = file_.file_size;
  std::vector<std::vector<uint8_t>> super_indexes;
  uint64_t idx1_at = 0, first_movi = 0;
  uint32_t idx1_size = 0;
  bool have_header = false;

  // Top level: the RIFF 'AVI ' segment and any 'AVIX' extensions, one after another.
  for (uint64_t at = 0; at + 12 <= size;) {
    uint8_t h[12];
    JEX_TRY(ReadData(at, h, 12));
    // Clipped to the file, so a recording that was cut off can still be walked as far as it goes.
    const uint64_t riff_end = std::min<uint64_t>(size, at + 8 + uint64_t(Le32(h + 4)));
    const uint32_t form = Le32(h + 8);
    if (Le32(h) != kRiff || (form != kAviForm && form != kAvixForm)) break;
    for (uint64_t c = at + 12; c + 8 <= riff_end;) {
      uint8_t ch[12] = {};
      // The last chunk of a segment may have just its 8-byte header left, so fewer than 12 bytes
      // are read and the rest of ch stays zero.
      JEX_TRY(ReadData(c, ch, std::min<uint64_t>(12, riff_end - c)));
      const uint32_t id = Le32(ch), csize = Le32(ch + 4);
      const uint64_t data = c + 8, end = std::min<uint64_t>(riff_end, data + uint64_t(csize));
      if (id == kList && end >= data + 4) {
        const uint32_t list = Le32(ch + 8);
        if (list == kMovi) {
          // The range starts past the four-byte list code, at the first chunk header, which is
          // where Scan begins.
          movis_.emplace_back(data + 4, end);
          if (!first_movi) first_movi = data;  // the 'movi' code: idx1 offsets count from it
        } else if (list == kHdrl && !have_header && form == kAviForm) {
          // Header list: avih, then one strl list per stream.
          for (uint64_t k = data + 4; k + 8 <= end;) {
            uint8_t kh[12] = {};
            JEX_TRY(ReadData(k, kh, std::min<uint64_t>(12, end - k)));
            const uint32_t kid = Le32(kh), ksize = Le32(kh + 4);
            const uint64_t kdata = k + 8, kend = std::min<uint64_t>(end, kdata + uint64_t(ksize));
            if (kid == kAvih && ksize >= 40) {
              uint8_t a[40];
              JEX_TRY(ReadData(kdata, a, 40));
              const uint32_t usec = Le32(a);
              file_.scale = usec;
              file_.rate = 1000000;
              file_.length = Le32(a + 16);
              file_.streams = Le32(a + 24);
              file_.width = Le32(a + 32);
              file_.height = Le32(a + 36);
              have_header = true;
            } else if (kid == kList && kend >= kdata + 4 && Le32(kh + 8) == kStrl) {
              // Chunk ids have two digits for the stream, so numbers 0 to 99 are all that can be
              // addressed.
              if (streams_.size() >= size_t(kMaxStreams)) return bad;
              Stream s;
              std::vector<uint8_t> indx;
              bool have_strh = false;
              for (uint64_t m = kdata + 4; m + 8 <= kend;) {
                uint8_t mh[8];
                JEX_TRY(ReadData(m, mh, 8));
                const uint32_t mid = Le32(mh), msize = Le32(mh + 4);
                // A chunk running past its list ends the walk of this stream but keeps what was
                // read. The file is refused only if the stream header had not been seen by then.
                if (msize > kend - (m + 8)) break;
                if (mid == kStrh && msize >= 48) {
                  // Zeroed because a 48-byte header is accepted as well; its frame rectangle then
                  // reads as 0.
                  uint8_t b[56] = {};
                  JEX_TRY(ReadData(m + 8, b, std::min<uint32_t>(msize, 56)));
                  StreamInfo& i = s.info;
                  i.type = Le32(b);
                  i.handler = Le32(b + 4);
                  i.flags = Le32(b + 8);
                  i.priority = Le16(b + 12);
                  i.language = Le16(b + 14);
                  i.initial_frames = Le32(b + 16);
                  i.scale = Le32(b + 20);
                  i.rate = Le32(b + 24);
                  i.start = Le32(b + 28);
                  i.length = Le32(b + 32);
                  i.suggested_buffer_size = Le32(b + 36);
                  i.quality = Le32(b + 40);
                  i.sample_size = Le32(b + 44);
                  i.left = int16_t(Le16(b + 48));
                  i.top = int16_t(Le16(b + 50));
                  i.right = int16_t(Le16(b + 52));
                  i.bottom = int16_t(Le16(b + 54));
                  have_strh = true;
                } else if (mid == kStrf && msize <= kMaxFormat) {
                  s.format.resize(msize);
                  JEX_TRY(ReadData(m + 8, s.format.data(), msize));
                } else if (mid == kIndx && msize >= 24 && msize <= kMaxFormat) {
                  indx.resize(msize);
                  JEX_TRY(ReadData(m + 8, indx.data(), msize));
                }
                // Chunks are padded to an even length: one of 5 bytes takes 8 + 5 + 1 = 14.
                m += 8 + uint64_t(msize) + (msize & 1);
              }
              if (!have_strh) return bad;
              streams_.push_back(std::move(s));
              // Pushed together with the stream, an empty index included, so that both vectors
              // share the same numbering.
              super_indexes.push_back(std::move(indx));
            }
            k = kdata + uint64_t(ksize) + (ksize & 1);
          }
        }
      } else if (id == kIdx1 && form == kAviForm && !idx1_at) {
        idx1_at = data;
        // An index running past the segment is trimmed to what is there.
        idx1_size = uint32_t(std::min<uint64_t>(csize, end - data));
      }
      // Steps by the stated size rather than the clipped end, so an oversized chunk carries c past
      // riff_end and ends the loop.
      c = data + uint64_t(csize) + (csize & 1);
    }
    at = at + 8 + uint64_t(Le32(h + 4));
    at += at & 1;
  }
  if (!have_header || streams_.empty() || movis_.empty()) return bad;

  // Indexes: OpenDML where every stream has one, else idx1, else a scan of the data.
  bool open_dml = true;
  for (size_t s = 0; s < streams_.size(); ++s) {
    // One stream without a usable OpenDML index rules the method out for all of them, so lists
    // from different kinds of index are never mixed.
    if (super_indexes[s].empty() || !ReadOpenDml(int(s), super_indexes[s]).ok()) open_dml = false;
  }
  if (!open_dml) {
    for (Stream& s : streams_) s.chunks.clear();
    bool indexed = idx1_at && ReadIdx1(idx1_at, idx1_size, first_movi).ok();
    if (!indexed) {
      for (Stream& s : streams_) {
        // ReadIdx1 may have filled part of the lists before it gave up, and Scan appends, so it
        // must start from empty ones.
        s.chunks.clear();
        s.palette_changes.clear();
      }
      for (const auto& [from, to] : movis_) Scan(from, to, 0, false);
    }
  } else {
    // Palette changes are not in OpenDML indexes: idx1 has those of the first segment.
    if (idx1_at) {
      // ReadIdx1 appends data chunks as well as palette changes. The OpenDML lists are set aside
      // during the call and put back afterwards, which leaves just the palette changes from idx1.
      // A damaged idx1 costs those changes but does not refuse the file.
      std::vector<std::vector<Chunk>> keep;
      for (Stream& s : streams_) keep.push_back(std::move(s.chunks));
      if (!ReadIdx1(idx1_at, idx1_size, first_movi).ok()) {
        for (Stream& s : streams_) s.palette_changes.clear();
      }
      for (size_t s = 0; s < streams_.size(); ++s) streams_[s].chunks = std::move(keep[s]);
    }
    // Runs after the chunk lists are back in place, because Scan counts their entries to number
    // the frames of later segments.
    for (size_t m = 1; m < movis_.size(); ++m) Scan(movis_[m].first, movis_[m].second, 0, true);
  }

  // Lengths and sample tables from what the index holds.
  for (Stream& s : streams_) {
    if (s.info.type == kAudio) {
      if (s.format.size() < 16) return Status::Fail("The AVI sound format is damaged.");
      const SoundFormat f = ParseSoundFormat(s.format.data());
      uint32_t block = f.block_align ? f.block_align : s.info.sample_size;
      // Read divides by this value too, so it must not be 0. Storing it in sample_size makes both
      // use the same block.
      if (!block) block = 1;
      s.info.sample_size = block;
      s.sample_at.reserve(s.chunks.size() + 1);
      uint64_t total = 0;
      for (const Chunk& c : s.chunks) {
        // With blocks of 4 bytes, chunks of 4000 and 2002 bytes give a table of 0, 1000, 1500; the
        // 2 odd bytes at the end belong to no sample.
        s.sample_at.push_back(total);
        total += c.size / block;
      }
      s.sample_at.push_back(total);
      s.info.length = uint32_t(std::min<uint64_t>(total, UINT32_MAX));
    } else {
      s.info.length = uint32_t(std::min<size_t>(s.chunks.size(), UINT32_MAX));
    }
    // ReadFormat stops at the first change beyond its frame and so needs this order. The sort is
    // stable, so several changes for one frame are still applied in file order.
    std::stable_sort(s.palette_changes.begin(), s.palette_changes.end(),
                     [](const PaletteChange& a, const PaletteChange& b) { return a.frame < b.frame; });
  }
  return Status::Ok();
}

// First settles what the offsets count from, then hands the 16-byte entries (id, flags, offset,
// size) to their streams. It appends as it goes, so after a failure the lists may be partly filled
// and Parse has to clean up.
Status Reader::ReadIdx1(uint64_t at, uint32_t size, uint64_t movi) {
  const Status bad = Status::Fail("The AVI index is damaged.");
  const size_t n = size / 16;
  std::vector<uint8_t> idx(n * 16);
  JEX_TRY(ReadData(at, idx.data(), idx.size()));
  // Offsets count from the 'movi' code or, in some writers' files, from the file's start.
  uint64_t base = movi;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* e = idx.data() + i * 16;
    if (Le32(e + 4) & 0x1) continue;  // a 'rec ' list
    uint8_t id[4];
    const uint64_t off = Le32(e + 8);
    // The first entry that is not a 'rec ' list decides. With the 'movi' code at 2000 and an
    // offset of 4, the entry's id is looked for at 2004 and then at 4. If it is at neither place
    // the index is refused.
    if (ReadData(movi + off, id, 4).ok() && Le32(id) == Le32(e)) {
      base = movi;
    } else if (ReadData(off, id, 4).ok() && Le32(id) == Le32(e)) {
      base = 0;
    } else {
      return bad;
    }
    break;
  }
  std::vector<int64_t> frames(streams_.size(), 0);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* e = idx.data() + i * 16;
    const uint32_t id = Le32(e), flags = Le32(e + 4), size_e = Le32(e + 12);
    if (flags & 0x1) continue;
    const int s = StreamOfId(id);
    if (s < 0 || size_t(s) >= streams_.size()) continue;
    // The offset names the chunk header, so the data begins 8 bytes further on.
    const uint64_t data = base + Le32(e + 8) + 8;
    if (data > file_.file_size || size_e > file_.file_size - data) return bad;
    const uint16_t kind = KindOfId(id);
    Stream& st = streams_[size_t(s)];
    if (kind == Kind('p', 'c')) {
      if (size_e > 4 + 256 * 4) return bad;
      // The stream's frame count so far is the number of the frame that comes next: a change met
      // after 10 frames gets number 10, counted from 0.
      PaletteChange pc{frames[size_t(s)], std::vector<uint8_t>(size_e)};
      JEX_TRY(ReadData(data, pc.data.data(), size_e));
      st.palette_changes.push_back(std::move(pc));
    } else if ((st.info.type == kVideo && IsVideoKind(kind)) ||
               (st.info.type == kAudio && kind == Kind('w', 'b'))) {
      st.chunks.push_back({data, size_e, (flags & 0x10) != 0});
      ++frames[size_t(s)];
    }
  }
  return Status::Ok();
}

// Follows two levels: indx lists the places of further index chunks, and those list the data
// chunks. Needs at least 24 bytes in indx, which Parse ensures. Chunks found before a failure stay
// in the list until Parse clears it.
Status Reader::ReadOpenDml(int stream, const std::vector<uint8_t>& indx) {
  const Status bad = Status::Fail("The AVI index is damaged.");
  const uint16_t longs = Le16(indx.data());
  const uint8_t type = indx[3];
  const uint32_t entries = Le32(indx.data() + 4);
  // Accepts an index of indexes with 16-byte entries, and no more entries than fit behind the
  // 24-byte header, which keeps the reads below inside indx.
  if (longs != 4 || type != 0 || entries == 0 || entries > (indx.size() - 24) / 16) return bad;
  std::vector<Chunk>& out = streams_[size_t(stream)].chunks;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t* e = indx.data() + 24 + i * 16;
    const uint64_t off = Le64(e);
    uint8_t h[32];
    JEX_TRY(ReadData(off, h, 32));
    const uint32_t cb = Le32(h + 4);
    const uint32_t n = Le32(h + 12);
    // cb counts from behind the 8-byte chunk header, so 24 bytes of it are header and the rest
    // 8-byte entries: a cb of 824 allows at most 100.
    if (Le16(h + 8) != 2 || h[10] != 0 || h[11] != 1 || cb < 24 || n > (cb - 24) / 8) return bad;
    const uint64_t base = Le64(h + 20);
    std::vector<uint8_t> ents(size_t(n) * 8);
    JEX_TRY(ReadData(off + 32, ents.data(), ents.size()));
    for (uint32_t j = 0; j < n; ++j) {
      const uint32_t rel = Le32(ents.data() + j * 8), sz = Le32(ents.data() + j * 8 + 4);
      // Unlike idx1, these offsets point at the data itself, so no 8 is added. The top bit of the
      // size marks a frame that is not a key frame.
      const uint64_t data = base + rel;
      const uint32_t bytes = sz & 0x7FFFFFFF;
      if (data > file_.file_size || bytes > file_.file_size - data) return bad;
      out.push_back({data, bytes, (sz & 0x80000000u) == 0});
    }
  }
  return Status::Ok();
}

// Walks the chunk headers between two offsets. With palettes_only it stores palette changes and
// merely counts the data chunks, so that lists already filled from OpenDML are not doubled.
void Reader::Scan(uint64_t from, uint64_t to, int depth, bool palettes_only) {
  std::vector<int64_t> frames(streams_.size(), 0);
  if (palettes_only) {
    // Frame numbers continue from the chunks of the segments before this one.
    for (size_t s = 0; s < streams_.size(); ++s) {
      int64_t before = 0;
      for (const Chunk& c : streams_[s].chunks) before += c.offset < from;
      frames[s] = before;
    }
  }
  for (uint64_t c = from; c + 8 <= to;) {
    uint8_t h[12] = {};
    if (!ReadData(c, h, std::min<uint64_t>(12, to - c)).ok()) return;
    const uint32_t id = Le32(h), size = Le32(h + 4);
    const uint64_t data = c + 8;
    if (uint64_t(size) > to - data) return;  // cut short: what came before stays
    // Goes at most two 'rec ' lists deep, which bounds the recursion. A deeper list has no stream
    // number in its id and is stepped over.
    if (id == kList && size >= 4 && Le32(h + 8) == kRec && depth < 2) {
      Scan(data + 4, data + size, depth + 1, palettes_only);
    } else {
      const int s = StreamOfId(id);
      if (s >= 0 && size_t(s) < streams_.size()) {
        Stream& st = streams_[size_t(s)];
        const uint16_t kind = KindOfId(id);
        if (kind == Kind('p', 'c') && size <= 4 + 256 * 4) {
          PaletteChange pc{frames[size_t(s)], std::vector<uint8_t>(size)};
          if (ReadData(data, pc.data.data(), size).ok()) st.palette_changes.push_back(std::move(pc));
        } else if ((st.info.type == kVideo && IsVideoKind(kind)) ||
                   (st.info.type == kAudio && kind == Kind('w', 'b'))) {
          // A data chunk does not say whether it is a key frame, so a scanned one is marked as
          // such.
          if (!palettes_only) st.chunks.push_back({data, size, true});
          ++frames[size_t(s)];
        }
      }
    }
    c = data + uint64_t(size) + (size & 1);
  }
}

int Reader::FindStream(uint32_t type, int n) const {
  for (size_t s = 0; s < streams_.size(); ++s) {
    // n goes down only on a stream of the right type, because && stops early. For video, sound,
    // sound and n = 1, the first sound stream lowers n to 0 and the second is returned. A negative
    // n gives -1.
    if (streams_[s].info.type == type && n-- == 0) return int(s);
  }
  return -1;
}

const StreamInfo& Reader::info(int stream) const {
  // A bad number yields this shared default header, so the returned reference stays valid.
  static const StreamInfo none;
  return stream >= 0 && size_t(stream) < streams_.size() ? streams_[size_t(stream)].info : none;
}

std::vector<uint8_t> Reader::ReadFormat(int stream, int64_t pos) const {
  if (stream < 0 || size_t(stream) >= streams_.size()) return {};
  const Stream& s = streams_[size_t(stream)];
  // Changes are replayed from the first one on a copy, so the stored format stays that of the
  // stream's start and positions may be asked in any order. A change that does not fit is passed
  // over.
  std::vector<uint8_t> f = s.format;
  const int64_t frame = pos - int64_t(s.info.start);
  for (const PaletteChange& pc : s.palette_changes) {
    if (pc.frame > frame) break;
    ApplyPaletteChange(f, pc.data);
  }
  return f;
}

Status Reader::Read(int stream, int64_t pos, int64_t samples, void* dest, int64_t capacity,
                    int64_t* bytes, int64_t* samples_read) const {
  *bytes = 0;
  *samples_read = 0;
  if (stream < 0 || size_t(stream) >= streams_.size() || samples < 0 || capacity < 0) {
    return Status::Fail("Bad AVI stream read.");
  }
  const Stream& s = streams_[size_t(stream)];
  int64_t at = pos - int64_t(s.info.start);
  auto* out = static_cast<uint8_t*>(dest);
  if (s.info.type == kVideo) {
    // Whole frames, one chunk each.
    for (; samples > 0 && at >= 0 && size_t(at) < s.chunks.size(); ++at, --samples) {
      const Chunk& c = s.chunks[size_t(at)];
      if (dest) {
        // A frame that does not fit ends the read with success, so a buffer too small for the
        // first frame shows up as 0 samples and not as an error.
        if (int64_t(c.size) > capacity - *bytes) break;
        JEX_TRY(ReadData(c.offset, out + *bytes, c.size));
      }
      *bytes += c.size;
      ++*samples_read;
      if (!dest) break;  // the size of one frame
    }
    return Status::Ok();
  }
  if (s.info.type != kAudio || s.sample_at.empty()) return Status::Ok();
  const uint64_t block = s.info.sample_size;
  const uint64_t total = s.sample_at.back();
  if (at < 0 || uint64_t(at) >= total) return Status::Ok();
  uint64_t want = std::min<uint64_t>(uint64_t(samples), total - uint64_t(at));
  // Rounds down to whole blocks: room for 10 bytes at 4 per block takes 2 samples.
  if (dest) want = std::min<uint64_t>(want, uint64_t(capacity) / block);
  if (!dest) {
    *samples_read = int64_t(want);
    *bytes = int64_t(want * block);
    return Status::Ok();
  }
  // Finds the last chunk starting at or before the sample. With a table of 0, 1000, 1500, sample
  // 1200 gives k = 1 and a skip of 200. Where an empty chunk shares its start with the next, the
  // later one is chosen.
  size_t k = size_t(std::upper_bound(s.sample_at.begin(), s.sample_at.end(), uint64_t(at)) -
                    s.sample_at.begin()) - 1;
  uint64_t sample = uint64_t(at);
  while (want > 0 && k < s.chunks.size()) {
    const Chunk& c = s.chunks[k];
    const uint64_t in_chunk = c.size / block;
    const uint64_t skip = sample - s.sample_at[k];
    // A request may span chunks: the first gives what is left after skip, and the following ones
    // are read from their beginning.
    const uint64_t take = std::min<uint64_t>(want, in_chunk - skip);
    if (take) {
      JEX_TRY(ReadData(c.offset + skip * block, out + *bytes, size_t(take * block)));
      *bytes += int64_t(take * block);
      *samples_read += int64_t(take);
      sample += take;
      want -= take;
    }
    ++k;
  }
  return Status::Ok();
}

Result<const std::vector<uint8_t>*> Reader::GetFrame(int stream, int64_t pos) {
  if (stream < 0 || size_t(stream) >= streams_.size() ||
      streams_[size_t(stream)].info.type != kVideo) {
    return Status::Fail("Not a video stream.");
  }
  const Stream& s = streams_[size_t(stream)];
  int64_t at = pos - int64_t(s.info.start);
  if (at < 0 || size_t(at) >= s.chunks.size()) return Status::Fail("No such AVI frame.");
  // An empty chunk repeats the frame before it.
  while (at > 0 && s.chunks[size_t(at)].size == 0) --at;
  // The walk back stops at frame 0, so an empty chunk here means that no earlier frame has data to
  // repeat.
  if (s.chunks[size_t(at)].size == 0) return Status::Fail("The AVI frame is empty.");
  JEX_TRY(Decode(stream, size_t(at)));
  return &frame_;
}

Status Reader::Decode(int stream, size_t chunk) {
  const Status bad = Status::Fail("The AVI frame is damaged.");
  const Stream& s = streams_[size_t(stream)];
  // ReadFormat subtracts the stream's start again, so it is added to the chunk number here.
  const std::vector<uint8_t> format = ReadFormat(stream, int64_t(s.info.start) + int64_t(chunk));
  if (format.size() < 40) return bad;
  const BitmapHeader in = ParseBitmapHeader(format.data());
  if (in.size < 40 || in.size > format.size() || in.width <= 0 || in.height == 0 ||
      in.width > kMaxSide || in.height > kMaxSide || in.height < -kMaxSide) {
    return bad;
  }
  const int64_t w = in.width, h = in.height < 0 ? -int64_t(in.height) : in.height;
  // The side limits alone would let through 32768 x 32768, or 2^30 pixels, so the area is limited
  // to 2^28 as well.
  if (w * h > kMaxPixels) return bad;
  const bool top_down = in.height < 0;
  const Chunk& c = s.chunks[chunk];
  packed_.resize(c.size);
  JEX_TRY(ReadData(c.offset, packed_.data(), c.size));

  BitmapHeader out;
  out.width = int32_t(w);
  out.height = int32_t(h);
  // Some formats carry another compression code while the stream header names MJPG; the header
  // decides unless the code already means plain or bit-field pixels.
  const bool mjpeg = in.compression == kMjpg || (in.compression != 0 && in.compression != 3 &&
                                                 in.compression != kDib && s.info.handler == kMjpg);
  if (mjpeg) {
    out.bit_count = 24;
  } else if (in.compression == 0 || in.compression == kDib) {
    if (in.bit_count != 1 && in.bit_count != 4 && in.bit_count != 8 && in.bit_count != 16 &&
        in.bit_count != 24 && in.bit_count != 32) {
      return Status::Fail("Unsupported AVI video format.");
    }
    out.bit_count = in.bit_count < 8 ? 8 : in.bit_count;
  } else if (in.compression == 3 && (in.bit_count == 16 || in.bit_count == 32)) {
    out.bit_count = in.bit_count == 16 ? 24 : 32;
  } else {
    return Status::Fail("Unsupported AVI video format.");
  }
  const uint32_t colours = PaletteEntries(in, format.size());
  // Widening to 8 bits does not add colours: a 1-bit frame comes out with 8-bit pixels and a
  // palette of at most two entries.
  out.clr_used = out.bit_count <= 8 ? colours : 0;
  const size_t out_row = RowBytes(w, out.bit_count);
  out.size_image = uint32_t(out_row * size_t(h));
  const size_t pixels_at = 40 + size_t(out.clr_used) * 4;
  // A chunk that cannot hold the frame is refused before the frame is made: plain rows
  // must all be there, and a JPEG must give the stream's size.
  if (mjpeg) {
    // Created at the first Motion JPEG frame and kept for later ones; the destructor frees it.
    if (!jpeg_) jpeg_ = tjInitDecompress();
    if (!jpeg_) return Status::Fail("Out of memory.");
    int jw = 0, jh = 0, sub = 0, space = 0;
    auto* tj = static_cast<tjhandle>(jpeg_);
    if (tjDecompressHeader3(tj, packed_.data(), packed_.size(), &jw, &jh, &sub, &space) != 0 || jw != w || jh != h)
      return bad;
  } else if (packed_.size() < RowBytes(w, in.bit_count) * size_t(h)) {
    return bad;
  }
  // Zero-filled, so row padding and channels without a mask come out as 0.
  frame_.assign(pixels_at + out_row * size_t(h), 0);
  StoreBitmapHeader(out, frame_.data());
  // The source header may be longer than 40 bytes, so the palette is taken from behind in.size but
  // stored right after the 40-byte output header.
  if (out.clr_used) std::memcpy(frame_.data() + 40, format.data() + in.size, size_t(colours) * 4);
  uint8_t* pixels = frame_.data() + pixels_at;

  if (mjpeg) {
    if (tjDecompress2(static_cast<tjhandle>(jpeg_), packed_.data(), packed_.size(), pixels, int(w), int(out_row),
                      int(h), TJPF_BGR, TJFLAG_BOTTOMUP) != 0) {
      return bad;
    }
    return Status::Ok();
  }

  const size_t in_row = RowBytes(w, in.bit_count);
  if (packed_.size() < in_row * size_t(h)) return bad;
  uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
  if (in.compression == 3) {
    if (format.size() < size_t(in.size) + 12) return bad;
    for (int i = 0; i < 3; ++i) masks[i] = Le32(format.data() + in.size + i * 4);
  }
  for (int64_t y = 0; y < h; ++y) {
    // The output is bottom-up, so a top-down source is read from its last row: with h = 3, output
    // row 0 comes from source row 2.
    const uint8_t* src = packed_.data() + size_t(top_down ? h - 1 - y : y) * in_row;
    uint8_t* dst = pixels + size_t(y) * out_row;
    if (in.bit_count == 1 || in.bit_count == 4) {
      const int bits = in.bit_count, per = 8 / bits, mask = (1 << bits) - 1;
      for (int64_t x = 0; x < w; ++x) {
        // The leftmost pixel is in the high bits: at 4 bits, x = 0 shifts by 4 and x = 1 by 0. The
        // values remain palette indexes.
        dst[x] = uint8_t((src[x / per] >> ((per - 1 - x % per) * bits)) & mask);
      }
    } else if (in.compression == 3 && in.bit_count == 16) {
      for (int64_t x = 0; x < w; ++x) {
        const uint32_t v = Le16(src + x * 2);
        for (int ch = 0; ch < 3; ++ch) {
          // The masks are in the order red, green, blue and the output starts with blue. An empty
          // mask is skipped, since neither __builtin_ctz nor the division by max can take 0.
          const uint32_t m = masks[2 - ch];
          if (!m) continue;
          const int shift = __builtin_ctz(m);
          const uint32_t max = m >> shift;
          // Scales the field to the full byte range: in a 5-bit field, 31 becomes 255 and 16
          // becomes 16 * 255 / 31 = 131.
          dst[x * 3 + ch] = uint8_t(((v & m) >> shift) * 255 / max);
        }
      }
    } else {
      std::memcpy(dst, src, std::min(in_row, out_row));
    }
  }
  return Status::Ok();
}

}  // namespace jex::avi
