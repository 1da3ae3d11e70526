// Flimber sound: the FlimbAudioChunk of a track in the current frame, decoded to PCM (8-bit
// unsigned with 128 as silence, or 16-bit signed little-endian; stereo interleaved left first).
//
// Chunk: u32 length (whole chunk, padding included); compressed tracks then a u32 decoded
// size; then the data (PCM, a DPCM body, or AudioBlocks); zero padding to a multiple of 4.
//
// AudioBlock tracks deliver exactly the decoded size per chunk: a track's chunks form one
// stream of blocks, and output of a block beyond a chunk's decoded size is kept and
// delivered first by the next call. A chunk therefore holds the blocks needed to reach its
// decoded size after what the previous chunks left over (none when that covers it); blocks
// after those are ignored. Going to frame 0 starts every track's stream again.
#pragma once

#include <cstdint>

#include "flimber/flimber_reader.h"

// The track bit of track k (0 to 6) in FlimbReadTrackAudio's selector.
inline constexpr uint32_t FlimbTrackBit(uint32_t track) { return 0x2000u << track; }
// Decoded sizes above this are treated as malformed (0 bytes).
inline constexpr uint32_t kFlimbMaxChunkAudio = 64u << 20;

// Bytes the current frame's chunk of the selected track decodes to (the room
// FlimbReadTrackAudio needs); 0 when there is none.
uint64_t FlimbTrackAudioRoom(const FlimbReader* reader, uint32_t track_bit);

// Writes the PCM of the current frame's chunk of the track selected by the lowest track bit
// (0x2000 << track) into dest, at most capacity bytes; returns the bytes written. 0 for a null
// reader, readError, no track bit, no chunk, a chunk below 4 bytes or a decoded size out of
// range. Uncompressed: the chunk's bytes after the length word, padding included. DPCM and
// AudioBlocks: the decoded size; what the data cannot supply (a body marked empty, data that
// ends early or a malformed block) is silence.
uint32_t FlimbReadTrackAudio(uint32_t track_bit, FlimbReader* reader, uint8_t* dest, uint64_t capacity);

// Decodes one DPCM body of `size` bytes into dest: decoded_size bytes (whole sample frames,
// at most capacity). track_word gives the format used for silence when the body is marked
// empty. Returns the bytes written.
uint32_t FlimbDecodeAudio(const uint8_t* body, uint64_t size, uint32_t decoded_size, uint32_t track_word,
                          uint8_t* dest, uint64_t capacity);

// Frees the AudioBlock decoders and their kept output (the streams start again).
void FlimbResetTrackAudio(FlimbReader* reader);
void FlimbFreeTrackAudio(FlimbReader* reader);
