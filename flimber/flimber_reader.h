// Flimber file reader: opens a Flimber file by name or from a file descriptor positioned at
// the Flimber data (a movie appended to another file), holds the current frame and steps
// through the frames, applying palette chunks and locating the sound chunks and video data.
//
// Use from C++:
//   auto r = FlimbOpen(FlimbSource::Name("a.flm"), 0);        // or FlimbSource::Handle(fd)
//   if (!r) report(r.status().message());
//   FlimbReader* f = *r;                                       // frame 0 is loaded and parsed
//   FlimbSetOutputBuffer(f, 0, 0, width, pixels, bytes);       // flimber_video.h
//   for each frame: FlimbDecodeFrame(f); read f->palette, f->paletteChanged;
//                   FlimbReadTrackAudio(...) (flimber_audio.h); FlimbAdvance(f);
//   FlimbClose(f);
// To seek, set currentFrame and call FlimbGotoFrame then FlimbParseFrame.
//
// A reader is used by one thread at a time; separate readers share nothing and may be used
// on separate threads. readError is sticky: once a read came back short, decoding and sound
// reading do nothing and FlimbAdvance only counts. A file cut short, streamed or preloaded,
// is read as far as it goes: the first frame that runs past its end sets readError.
#pragma once

#include <cstdint>
#include <string>

#include "flimber/flimber_format.h"
#include "platform/status.h"

struct AudioDecoder;
struct FlimbTrees;
struct FlimbOutputDesc;
struct FlimbTrackCarry;

struct FlimbReader {
  FlimbHeader header;  // height doubled for interlaced and row-doubled files
  uint32_t paletteChanged;
  uint8_t palette[768];  // red, green, blue per entry
  uint32_t currentFrame;
  uint32_t frameBytes;  // bytes read from the file for the current frame; 0 when preloaded
  uint32_t readError;
  uint32_t openFlags;
  int file;  // -1 once the frame data is preloaded
  FlimbTrees* treeStorage;
  FlimbOutputDesc* outputDesc;
  uint64_t firstFrameOffset;  // from the start of the Flimber data
  uint8_t* frameBuffer;
  uint8_t* frameData;
  int32_t lastPaletteFrame;
  uint32_t* frameSizes;
  uint8_t* frameTypes;
  const uint8_t* trackChunks[kFlimbTrackCount];
  const uint8_t* videoData;
  AudioDecoder* trackDecoders[kFlimbTrackCount];
  uint8_t* readBuffer;
  uint32_t readBufferSize;
  uint32_t readBuffered;     // unread bytes in the read buffer
  uint32_t readNext;         // position of the next unread byte in it
  uint64_t filePosition;     // offset of that byte, from the start of the Flimber data

  // Bounds of what the fields above point to.
  uint64_t entryCount;         // frameCount, plus one with a ring frame
  uint64_t base;               // file offset of the Flimber data
  uint64_t frameBufferSize;    // bytes of frameBuffer in use (8 zero bytes follow)
  uint64_t frameOffset;        // offset of frameData in frameBuffer
  uint64_t frameLength;        // bytes of the current frame available at frameData
  uint32_t trackChunkSizes[kFlimbTrackCount];  // bytes of each chunk inside the frame
  uint64_t videoDataSize;
  FlimbTrackCarry* trackCarry[kFlimbTrackCount];  // AudioBlock output beyond a chunk's size
  bool ownsFile;
};

// Where the Flimber data comes from: a file name, or a descriptor whose current position
// is the start of the data (never closed by the reader).
struct FlimbSource {
  const char* name = nullptr;
  int handle = -1;
  static FlimbSource Name(const char* n) { return FlimbSource{n, -1}; }
  static FlimbSource Handle(int fd) { return FlimbSource{nullptr, fd}; }
};

// Opens the file and loads and parses frame 0. io_buffer_size is rounded up to a multiple of
// 4096, at least 8192 (0 gives 8192); files whose frame data is small against it are read
// whole at the open. A malformed or unreadable file is refused with a message.
jex::Result<FlimbReader*> FlimbOpen(const FlimbSource& source, uint32_t io_buffer_size = 0);
// Null is ignored. Closes the file unless it came from the caller.
void FlimbClose(FlimbReader* reader);

// Moves to the next entry and loads it; after the last frame the sequence wraps (to frame 0,
// or through the ring frame to frame 1).
void FlimbAdvance(FlimbReader* reader);
// Makes the frame at currentFrame the current one (an index past the last entry means frame
// 0); returns the bytes read from the file. Frame 0 starts with a cleared palette.
uint32_t FlimbGotoFrame(FlimbReader* reader);
// Locates the current frame's chunks and video data and applies its palette chunk.
void FlimbParseFrame(FlimbReader* reader);

// Applies a palette chunk (its length byte first, `size` bytes) to `palette`, reading the
// previous values from a copy taken first. Entries the chunk leaves undefined keep their values.
void FlimbApplyPaletteChunk(const uint8_t* chunk, uint64_t size, uint8_t palette[768]);
