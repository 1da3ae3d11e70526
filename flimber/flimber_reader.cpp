/*
 * Opens a Flimber movie, keeps one frame current and splits it into palette, sound chunks and
 * video data. FlimbOpen checks the header, loads the tables and trees, and then either reads all
 * frames into memory or streams them through a 4096-byte window. LoadCurrent makes the frame's
 * bytes available, and FlimbParseFrame sets the chunk pointers into them. FlimbAdvance does both
 * for the next frame, while FlimbGotoFrame only loads, so FlimbParseFrame must follow it. In
 * streaming mode the next load overwrites the bytes those pointers refer to.
 */
#include "flimber/flimber_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "core/alloc.h"
#include "flimber/flimber_audio.h"
#include "flimber/flimber_trees.h"
#include "platform/file_util.h"
#include "platform/profile.h"

namespace {

constexpr uint32_t kUnit = 4096;
constexpr uint32_t kLargestDirectRead = 16384;
constexpr uint32_t kSlack = 8;  // zero bytes after every buffer the bit reader works in

// The trace of section "Flimber", key "Debug": read once per process, written to stderr.
bool TraceOn() {
  // Only the low byte is compared, so 0x101 also turns the trace on.
  static const bool on = (jex::GetProfileInt("Flimber", "Debug", 0) & 0xFF) == 1;
  return on;
}

void Trace(const std::string& text) {
  if (TraceOn()) std::fprintf(stderr, "%s", text.c_str());
}

// Rounds up to whole units, between 8192 bytes and 1 GiB: 10000 becomes 12288. The 64-bit sum
// keeps sizes near 4 GiB from wrapping.
uint32_t RoundBuffer(uint32_t size) {
  uint64_t b = (uint64_t(size) + kUnit - 1) / kUnit * kUnit;
  if (b < 2 * kUnit) b = 2 * kUnit;
  if (b > 0x40000000) b = 0x40000000;
  return uint32_t(b);
}

// The low two bits of a table entry are not part of the length: 1003 stands for 1000 bytes. Every
// step through the frame stream must use this value.
uint32_t EntrySize(const FlimbReader* r, uint64_t entry) { return r->frameSizes[entry] & ~3u; }

// Buffered read of n bytes of the frame stream at filePosition into dest; reads from the file
// are whole 4096-byte units at multiples of 4096 of the file itself. Returns the bytes
// delivered; fewer than n sets readError.
uint64_t FlimbRead(FlimbReader* r, uint8_t* dest, uint64_t n) {
  // Takes buffered bytes first, then whole units straight into dest, then one unit through the
  // buffer. With 1000 bytes buffered ahead of a unit boundary and 10000 wanted, it copies 1000,
  // reads 8192 directly and takes 808 from a new unit, leaving 3288 buffered.
  uint64_t done = 0;
  const uint64_t take = n < r->readBuffered ? n : r->readBuffered;
  std::memcpy(dest, r->readBuffer + r->readNext, take);
  r->readNext += uint32_t(take);
  r->readBuffered -= uint32_t(take);
  r->filePosition += take;
  done += take;
  while (n - done > kUnit) {
    uint64_t chunk = (n - done) & ~uint64_t(kUnit - 1);
    if (chunk > kLargestDirectRead) chunk = kLargestDirectRead;
    const int64_t got = jex::ReadFullAt(r->file, dest + done, chunk, r->base + r->filePosition);
    const uint64_t g = got > 0 ? uint64_t(got) : 0;
    r->filePosition += g;
    done += g;
    if (g < chunk) {
      r->readError = 1;
      return done;
    }
  }
  if (done < n) {
    const int64_t got = jex::ReadFullAt(r->file, r->readBuffer, kUnit, r->base + r->filePosition);
    const uint64_t g = got > 0 ? uint64_t(got) : 0;
    const uint64_t want = n - done;
    const uint64_t t = g < want ? g : want;
    std::memcpy(dest + done, r->readBuffer, t);
    done += t;
    // filePosition counts delivered bytes only, so it is always the stream position of
    // readBuffer[readNext]. GotoFrame depends on this when it skips inside the buffer.
    r->filePosition += t;
    r->readNext = uint32_t(t);
    r->readBuffered = uint32_t(g - t);
    if (t < want) r->readError = 1;
  }
  return done;
}

// Fills the read buffer up to the next multiple of 4096 of the file after filePosition.
void AlignReadBuffer(FlimbReader* r) {
  r->readNext = 0;
  r->readBuffered = 0;
  // Alignment is judged by the position in the file itself, base included. At 5000 it reads 3192
  // bytes, up to 8192; on a boundary the buffer stays empty.
  const uint64_t abs = r->base + r->filePosition;
  if (abs % kUnit == 0) return;
  const int64_t got = jex::ReadFullAt(r->file, r->readBuffer, kUnit - abs % kUnit, abs);
  // A failed read only leaves the buffer empty; the error is set when FlimbRead cannot deliver the
  // bytes.
  r->readBuffered = got > 0 ? uint32_t(got) : 0;
}

// Loads the entry at currentFrame: from the file when streaming, else by position.
void LoadCurrent(FlimbReader* r) {
  const uint64_t size = EntrySize(r, r->currentFrame);
  if (r->openFlags & FLIMB_PRELOADED) {
    // In a file shorter than its tables the offset may lie beyond the held data; clamping it gives
    // a frame of length 0.
    const uint64_t off = r->frameOffset < r->frameBufferSize ? r->frameOffset : r->frameBufferSize;
    r->frameData = r->frameBuffer + off;
    const uint64_t room = r->frameBufferSize - off;
    r->frameLength = size < room ? size : room;
    if (size > room) r->readError = 1;  // the file ends inside this frame
    return;
  }
  r->frameData = r->frameBuffer;
  r->frameOffset = 0;
  r->frameBytes = uint32_t(size);
  if (size > r->frameBufferSize) {  // larger than the rest of the file: it cannot be whole
    r->readError = 1;
    r->frameLength = 0;
    return;
  }
  const uint64_t got = FlimbRead(r, r->frameBuffer, size);
  // The frame keeps its full length after a short read, so the missing part is zeroed to keep
  // bytes of the previous frame out of it.
  if (got < size) std::memset(r->frameBuffer + got, 0, size - got);
  r->frameLength = size;
}

// Loads the frame that currentFrame names, with an index past the table meaning frame 0. Returns
// the frame's size when streaming and 0 when preloaded.
uint32_t GotoFrame(FlimbReader* r) {
  if (r->currentFrame >= r->entryCount) r->currentFrame = 0;
  if (r->currentFrame == 0) {
    // Palette chunks change only some entries, so playing from frame 0 has to begin with the same
    // black palette each time.
    std::memset(r->palette, 0, sizeof r->palette);
    FlimbResetTrackAudio(r);  // the sound streams start again
  }
  uint64_t offset = 0;
  // Offsets are not stored but summed from the sizes, so the cost of a jump grows with the frame
  // number.
  for (uint64_t i = 0; i < r->currentFrame; ++i) offset += EntrySize(r, i);
  if (r->openFlags & FLIMB_PRELOADED) {
    r->frameOffset = offset;
    LoadCurrent(r);
    return 0;
  }
  const uint64_t target = r->firstFrameOffset + offset;
  // A target inside the buffered bytes needs no new read: from position 10000 with 2000 buffered,
  // going to 11500 drops 1500 and keeps 500.
  if (r->filePosition <= target && target <= r->filePosition + r->readBuffered) {
    const uint64_t drop = target - r->filePosition;
    r->readNext += uint32_t(drop);
    r->readBuffered -= uint32_t(drop);
    r->filePosition = target;
  } else {
    r->filePosition = target;
    AlignReadBuffer(r);
  }
  LoadCurrent(r);
  return r->frameBytes;
}

void FreeReader(FlimbReader* r) {
  // Only a file opened by name is closed here, and preloading has already set file to -1 after
  // closing it.
  if (r->ownsFile && r->file >= 0) ::close(r->file);
  FlimbFreeTrackAudio(r);
  AlignedFree(r->outputDesc);
  FlimbFreeTrees(r->treeStorage);
  AlignedFree(r->frameSizes);
  AlignedFree(r->frameTypes);
  AlignedFree(r->frameBuffer);
  AlignedFree(r->readBuffer);
  r->~FlimbReader();
  AlignedFree(r);
}

// Frees the reader, so a caller must return at once and not touch r again.
jex::Status Fail(FlimbReader* r, const std::string& text) {
  Trace(text + "\r\n");
  FreeReader(r);
  return jex::Status::Fail(text);
}

}  // namespace

void FlimbApplyPaletteChunk(const uint8_t* chunk, uint64_t size, uint8_t palette[768]) {
  // Copy codes read from the palette as it was before this chunk, so entries already changed by
  // the chunk do not affect them.
  uint8_t prev[768];
  std::memcpy(prev, palette, sizeof prev);
  // Byte 0 is the chunk's length and has been used by the caller.
  uint64_t i = 1;
  uint32_t entry = 0;
  while (entry < 256 && i < size) {
    const uint32_t b = chunk[i++];
    if (b & 0x80) {
      // Skip code: 0x83 leaves the next 4 entries as they were.
      entry += (b & 0x7F) + 1;
    } else if (b & 0x40) {
      if (i >= size) break;
      // Copy code: 0x42 followed by 10 fills the next 3 entries from old entries 10 to 12. Sources
      // past 255 leave their entry unchanged but still use it up.
      const uint32_t n = (b & 0x3F) + 1;
      const uint32_t src = chunk[i++];
      for (uint32_t k = 0; k < n && entry < 256; ++k, ++entry)
        if (src + k < 256) std::memcpy(palette + 3 * entry, prev + 3 * (src + k), 3);
    } else {
      if (size - i < 2) break;
      // With both top bits clear, the code byte is itself the first of three 6-bit components.
      palette[3 * entry] = FlimbPaletteMap[b & 63];
      palette[3 * entry + 1] = FlimbPaletteMap[chunk[i] & 63];
      palette[3 * entry + 2] = FlimbPaletteMap[chunk[i + 1] & 63];
      i += 2;
      ++entry;
    }
  }
}

jex::Result<FlimbReader*> FlimbOpen(const FlimbSource& source, uint32_t io_buffer_size) {
  const bool by_handle = source.name == nullptr;
  if (by_handle) {
    Trace("FlimbOpen - file handle: " + std::to_string(source.handle) + "\n");
  } else {
    Trace(std::string("FlimbOpen - file: ") + source.name + "\n");
  }
  int fd = -1;
  uint64_t base = 0;
  if (by_handle) {
    fd = source.handle;
    // The handle's current offset becomes the start of the movie, so it may lie inside a larger
    // file. A handle that cannot seek is refused.
    const off_t at = fd >= 0 ? ::lseek(fd, 0, SEEK_CUR) : -1;
    if (at < 0) fd = -1;
    base = at < 0 ? 0 : uint64_t(at);
  } else {
    fd = jex::OpenRegularFile(source.name, O_RDONLY);
    if (fd >= 0) (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  struct stat st{};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // A handle passed in stays open on failure, as it belongs to the caller.
    if (fd >= 0 && !by_handle) ::close(fd);
    Trace("Couldn't open the Flimber file\r\n");
    return jex::Status::Fail("Couldn't open the Flimber file");
  }
  void* mem = AlignedAlloc(sizeof(FlimbReader));
  if (!mem) {
    if (!by_handle) ::close(fd);
    Trace("Couldn't allocate Flimb structure\r\n");
    return jex::Status::Fail("Couldn't allocate Flimb structure");
  }
  // From here on errors go through Fail, which releases whatever the reader holds so far.
  auto* r = new (mem) FlimbReader();
  r->file = fd;
  r->ownsFile = !by_handle;
  r->base = base;
  r->openFlags = by_handle ? FLIMB_OPEN_HANDLE : 0;
  const uint64_t file_size = uint64_t(st.st_size);
  const uint64_t avail = file_size > base ? file_size - base : 0;

  uint8_t head[kFlimbHeaderSize];
  if (avail < kFlimbHeaderSize || jex::ReadFullAt(fd, head, kFlimbHeaderSize, base) != kFlimbHeaderSize)
    return Fail(r, "Wasn't a Flimber file");
  FlimbHeaderFromBytes(head, &r->header);
  if (std::memcmp(r->header.magic, "FLM2", 4) != 0 && std::memcmp(r->header.magic, "FLM4", 4) != 0)
    return Fail(r, "Wasn't a Flimber file");
  if (r->header.frameCount == 0) return Fail(r, "The Flimber file has no frames");
  const bool ring = r->header.flags & FLIMB_FLAG_RING;
  // The ring frame has table entries of its own: 100 frames with a ring give 101 entries and 505
  // bytes of tables.
  const uint64_t n = uint64_t(r->header.frameCount) + (ring ? 1 : 0);
  r->entryCount = n;

  // Frame tables: 4n bytes of sizes, then n bytes of types.
  if (5 * n > avail - kFlimbHeaderSize) return Fail(r, "The Flimber frame tables run past the end of the file");
  r->frameSizes = static_cast<uint32_t*>(AlignedAlloc(4 * n));
  r->frameTypes = static_cast<uint8_t*>(AlignedAlloc(n + 4));
  if (!r->frameSizes || !r->frameTypes) return Fail(r, "Couldn't allocate track table");
  if (jex::ReadFullAt(fd, r->frameSizes, 4 * n, base + kFlimbHeaderSize) != int64_t(4 * n) ||
      jex::ReadFullAt(fd, r->frameTypes, n, base + kFlimbHeaderSize + 4 * n) != int64_t(n))
    return Fail(r, "The Flimber frame tables could not be read");
  // Converts the stored little-endian sizes to host order in place.
  for (uint64_t i = 0; i < n; ++i)
    r->frameSizes[i] = FlimbLoad32(reinterpret_cast<const uint8_t*>(r->frameSizes + i));

  // Tree data.
  const uint64_t tree_at = kFlimbHeaderSize + 5 * n;
  const uint64_t tree_size = r->header.treeDataSize;
  // The table check above ensures that tree_at does not exceed avail, so the subtraction cannot
  // wrap.
  if (tree_size > avail - tree_at) return Fail(r, "The Flimber tree data runs past the end of the file");
  {
    auto* scratch = static_cast<uint8_t*>(AlignedAlloc(tree_size + kSlack));
    if (!scratch) return Fail(r, "Couldn't allocate input buffer");
    std::memset(scratch + tree_size, 0, kSlack);
    if (jex::ReadFullAt(fd, scratch, tree_size, base + tree_at) != int64_t(tree_size)) {
      AlignedFree(scratch);
      return Fail(r, "The Flimber tree data could not be read");
    }
    const uint32_t sizes[4] = {r->header.maskTreeSize, r->header.colourTreeSize, r->header.fullTreeSize,
                               r->header.typeTreeSize};
    auto trees = FlimbBuildTrees(scratch, tree_size, sizes);
    // The input is released whether or not the trees could be built.
    AlignedFree(scratch);
    if (!trees) return Fail(r, trees.status().message());
    r->treeStorage = *trees;
  }
  r->firstFrameOffset = tree_at + tree_size;

  uint64_t total = 0, largest = 0, frames_bytes = 0;
  for (uint64_t i = 0; i < n; ++i) {
    total += r->frameSizes[i];
    frames_bytes += EntrySize(r, i);
    if (r->frameSizes[i] > largest) largest = r->frameSizes[i];
  }
  const uint64_t data_avail = avail - r->firstFrameOffset;
  const uint32_t buffer = RoundBuffer(io_buffer_size);
  // Preloads when four fifths of the frame data fit the rounded buffer, so a buffer of 65536 bytes
  // accepts up to 81920.
  const bool preload = total * 4 / 5 <= buffer;
  if (preload) {
    r->openFlags |= FLIMB_PRELOADED;
    // Limited by what the file holds, so sizes claimed by the tables cannot cause a larger
    // allocation.
    r->frameBufferSize = frames_bytes < data_avail ? frames_bytes : data_avail;
  } else {
    r->frameBufferSize = largest < data_avail ? largest : data_avail;
    r->readBufferSize = buffer + kUnit;
    r->readBuffer = static_cast<uint8_t*>(AlignedAlloc(r->readBufferSize));
    if (!r->readBuffer) return Fail(r, "Couldn't allocate I/O buffer");
  }
  r->frameBuffer = static_cast<uint8_t*>(AlignedAlloc(r->frameBufferSize + kSlack));
  if (!r->frameBuffer) return Fail(r, "Couldn't allocate I/O buffer");
  std::memset(r->frameBuffer, 0, r->frameBufferSize + kSlack);

  if (preload) {
    const int64_t got = jex::ReadFullAt(fd, r->frameBuffer, r->frameBufferSize, base + r->firstFrameOffset);
    // A file shorter than its tables say is read as far as it goes: the complete frames
    // decode, and the first frame that runs past what was read sets the read error.
    if (got < 0) r->readError = 1;
    const uint64_t held = got > 0 ? uint64_t(got) : 0;
    // Shrinking the size to the bytes really read is what lets LoadCurrent notice the first
    // incomplete frame.
    if (held < r->frameBufferSize) r->frameBufferSize = held;
    if (r->ownsFile) ::close(fd);
    r->file = -1;
    r->frameOffset = 0;
    LoadCurrent(r);
  } else {
    // The position must be set first, because AlignReadBuffer works out its read from it.
    r->filePosition = r->firstFrameOffset;
    AlignReadBuffer(r);
    LoadCurrent(r);
  }
  // No frame has the number -1, so a palette in the first frame counts as changed. This has to
  // precede the parse.
  r->lastPaletteFrame = -1;
  FlimbParseFrame(r);
  // Both bits together match neither mode, and the height then stays as stored.
  const uint32_t mode = r->header.flags & (FLIMB_FLAG_INTERLACED | FLIMB_FLAG_DOUBLED);
  if (mode == FLIMB_FLAG_INTERLACED) r->openFlags |= FLIMB_INTERLACED;
  if (mode == FLIMB_FLAG_DOUBLED) r->openFlags |= FLIMB_DOUBLED;
  if (r->openFlags & (FLIMB_INTERLACED | FLIMB_DOUBLED)) r->header.height *= 2;
  Trace("FlimbOpen returned: " + std::to_string(reinterpret_cast<uintptr_t>(r)) + "\n");
  return r;
}

void FlimbClose(FlimbReader* r) {
  if (!r) return;
  Trace("FlimbClose: " + std::to_string(reinterpret_cast<uintptr_t>(r)) + "\r\n");
  FreeReader(r);
}

// The caller sets currentFrame beforehand. The chunk pointers still describe the earlier frame
// until FlimbParseFrame runs.
uint32_t FlimbGotoFrame(FlimbReader* r) { return r ? GotoFrame(r) : 0; }

void FlimbParseFrame(FlimbReader* r) {
  if (!r) return;
  // Wraps at the end. With 100 frames and a ring, frame 99 is followed by entry 100, the ring
  // frame, and then by frame 1; without a ring, by frame 0. The ring path does not pass frame 0,
  // so palette and sound streams carry on without a reset.
  if (r->currentFrame >= r->header.frameCount) {
    const bool ring = r->header.flags & FLIMB_FLAG_RING;
    if (ring && r->currentFrame == r->header.frameCount) {
      // The ring frame is loaded by whoever made it current.
    } else {
      r->currentFrame = ring ? 1 : 0;
      if (r->currentFrame >= r->entryCount) r->currentFrame = 0;
      GotoFrame(r);
    }
  }
  const uint8_t* d = r->frameData;
  const uint64_t len = r->frameLength;
  uint64_t pos = 0;
  const uint32_t type = r->frameTypes[r->currentFrame];
  if (type & kFlimbTypePalette) {
    // The first byte counts units of 4 bytes, itself included: 5 means 20 bytes. It is cut to the
    // frame's length.
    uint64_t clen = pos < len ? uint64_t(d[pos]) * 4 : 0;
    if (clen > len - pos) clen = len - pos;
    if (clen > 0) FlimbApplyPaletteChunk(d + pos, clen, r->palette);
    pos += clen;
    r->paletteChanged = r->lastPaletteFrame != int32_t(r->currentFrame) ? 1 : 0;
  } else {
    r->paletteChanged = 0;
  }
  for (uint32_t k = 0; k < kFlimbTrackCount; ++k) {
    r->trackChunks[k] = nullptr;
    r->trackChunkSizes[k] = 0;
    // Chunks lie in track order after the palette. Type 0x05 means a palette and a chunk for track
    // 1.
    if (!(type & (2u << k))) continue;
    r->trackChunks[k] = d + pos;
    const uint64_t room = len - pos;
    // With fewer than 4 bytes left there is no whole length word; the chunk takes the remainder
    // and the sound functions reject it.
    uint64_t clen = room >= 4 ? FlimbLoad32(d + pos) : room;
    if (clen > room) clen = room;
    r->trackChunkSizes[k] = uint32_t(clen);
    pos += clen;
  }
  // Whatever the palette and sound chunks leave is video data, possibly nothing.
  r->videoData = d + pos;
  r->videoDataSize = len - pos;
}

void FlimbAdvance(FlimbReader* r) {
  if (!r) return;
  // After a read error only the frame number moves on; the data pointers stay as the last parse
  // left them.
  if (r->readError) {
    ++r->currentFrame;
    return;
  }
  // Must come before the increment, since the step is the size of the frame being left.
  if (r->openFlags & FLIMB_PRELOADED) r->frameOffset += EntrySize(r, r->currentFrame);
  ++r->currentFrame;
  // Past the last entry nothing is loaded here; FlimbParseFrame wraps and loads the frame itself.
  if (r->currentFrame < r->entryCount) LoadCurrent(r);
  FlimbParseFrame(r);
}
