/* libvornmake: compresses frames and sound into Vorn movies and re-mixes their sound tracks.

   A job: VornMake once, VornMakePutVideo once per frame in display order, VornMakeClose once;
   VornMakeFlush at any time, also from another thread. Frames are compressed and written on the
   thread that calls VornMakePutVideo and VornMakeClose (the block analysis uses worker threads,
   see VornMakeSetMaxCPUs); the status and pull callbacks are called on that thread. The result
   is written to a new temporary file beside the output ("<name>.tmp", or "<name>.<n>.tmp" when
   that exists) and moved over the output by VornMakeClose. Link with pkg-config's vornmake. */
#ifndef VORNMAKE_H
#define VORNMAKE_H

#include <stdint.h>

#include "jex_export.h"

JEX_EXTERN_C_BEGIN

/* Header flags of a Vorn movie. */
#define VORNMAKE_HEADER_LUMA_ONLY 0x00020000u
#define VORNMAKE_HEADER_ALPHA 0x00100000u

/* Status callback: type 1 progress, text "Compressing" once per frame and a stage text
   ("Compressing Y plane", "Encoding Y plane", ...) within it, or "" from VornMix; a non-zero
   answer cancels (see VornMakeJob.cancel and VornMix). Type 2: an error or warning text for the
   user; the answer is ignored. The job argument is the VornMakeJob (progress_frame tells the
   frame, -1 during the stages) or, from VornMix, the VornMixProgress record; it may be NULL in
   a type 2 report from VornMake, which has no job yet then. */
typedef int32_t (*VornMakeStatusCallback)(int32_t type, void* job, const char* text);

/* Pull callback of a sound track: fills buffer with interleaved little-endian 16-bit PCM
   (channels x 2 bytes per sample frame, whatever the track's bits) and returns the bytes written
   (at most bytes_wanted). Fewer bytes, also 0, end the caller's sound: the track is padded with
   silence to its full length. A track lasts exactly the movie's declared frames (VornMix: the
   input's frames at the rate in force); sound beyond that is never asked for. job is the
   VornMakeJob, or the VornMixProgress record in VornMix. */
typedef uint32_t (*VornMakeAudioCallback)(void* job, void* user_value, void* buffer,
                                          uint32_t bytes_wanted);

/* The caller's description of one sound track; VornMake copies what it needs, so the array may
   be freed once VornMake returns. */
typedef struct VornMakeTrackDesc {
  /* Written to the movie's track table. A player plays the track with id 0 unless it is told
     other ids, so the main sound track should have id 0. In VornMix the id selects the input
     track to replace or remove. */
  uint32_t track_id;
  /* Samples per second per channel, 1 to 65535. VornMix consumes it: it sets this field of
     every descriptor to 0 once the mix has started, so set it again before reusing the array. */
  uint32_t sample_rate;
  uint32_t bits;                  /* 16 or 8: the format bit only; the PCM is 16-bit either way */
  uint32_t channels;              /* 1 or 2 */
  /* compression % 100 is the audio level, 0 (smallest) to 99 (best); below 100 the track is
     coded with the DCT (channels apart), from 100 on with the real DFT (channels together).
     The level sets how far below the masking level of the sound the coding noise is kept:
     9 dB more for each level from 0 to 4, 0.63 dB more for each level above 4. On tones with
     a little noise, level 0 keeps them about 6 dB above the coding noise, level 2 about 20 dB
     and level 4 (the tools' default) about 30 dB. Above 4 the threshold of hearing sets most
     quantisers, so the higher levels add a few percent of bits for less than 1 dB. */
  uint32_t compression;
  void* user_value;               /* passed back to the pull callback */
  VornMakeAudioCallback callback; /* VornMix: NULL removes the track with this id */
} VornMakeTrackDesc;

/* Per-track state kept by the compressor (VornMakeJob.track_states, and VornMix's
   first_changed_track); callers only read it. */
typedef struct VornMakeTrackState {
  uint32_t track_id;
  uint32_t sample_rate; /* VornMix: 0 for a kept input track, 0xFFFFFFFF for a removed one */
  uint32_t bits;
  uint32_t channels;
  uint64_t pcm_total;   /* PCM bytes pulled (halved for 8-bit tracks), seeded with 45 */
  uint64_t coded_total; /* coded audio bytes written, seeded with 10 */
  uint32_t format;
  uint32_t largest_decoded;
  uint32_t lead_bytes;
  uint32_t bytes_per_second;
  uint64_t pcm_expected;
  uint64_t pcm_taken;
  uint32_t quality;
  void* encoder;
  uint64_t silence_pending;
  void* user_value;
  void* saved_user_value;
  VornMakeAudioCallback callback; /* VornMix: 1 marks a kept track */
  VornMakeAudioCallback saved_callback;
} VornMakeTrackState;

/* The compression job, made by VornMake and freed by VornMakeClose. Callers read these fields
   and write none but `cancel`. The compressor's private state follows this record. */
typedef struct VornMakeJob {
  uint32_t write_error;     /* 1 once a write or a frame failed: the file will be discarded */
  uint32_t declared_frames; /* the frames given to VornMake */
  uint32_t frames_written;  /* frames in the file so far */
  uint32_t bytes_written;   /* the file's size after the last frame written */
  int32_t progress_frame;   /* frame of the current progress report; -1 during its stages */
  char output_name[256];
  char temporary_name[256];
  uint32_t width, height;
  uint32_t rate_numerator, rate_denominator;
  uint32_t header_flags;
  uint32_t* frame_index; /* declared frames + 1 entries */
  uint32_t* frame_error; /* declared frames + 1 entries */
  int32_t source_pitch;
  uint32_t look_ahead;
  uint32_t padded_width, padded_height;
  uint32_t chroma_padded_width, chroma_padded_height;
  VornMakeTrackState* track_states;
  uint32_t track_count;
  uint32_t key_interval;
  int32_t key_countdown;
  uint32_t scale_mode;
  void* output_file;
  uint32_t target_bytes[64];
  uint32_t maximum_bytes[64];
  uint32_t key_flag[64];
  uint32_t* next_target;
  uint32_t* next_maximum;
  int32_t bank;
  uint32_t* next_key_flag;
  uint32_t queued;
  uint8_t* slot_planes[4][64]; /* Y, Cr, Cb, alpha */
  uint8_t* previous_planes[4];
  uint32_t reconstruction_selector;
  uint8_t* reconstruction[4][2];
  uint8_t* coded_planes[4];
  uint32_t largest_frame;
  /* 1 once a progress callback answered non-zero: the frame in hand is finished and written,
     no further frame is taken, and VornMakeClose moves what was written into place. A caller may
     store 2, also from another thread: during a frame's compression it stops that frame and
     fails the job (VornMakeClose discards the file); between frames it ends the job like 1. */
  uint32_t cancel;
  /* The fewest bytes the last frame compressed could be given for its pictures (see
     target_bytes of VornMakePutVideo); 0 before the first frame. */
  uint32_t budget_floor;
} VornMakeJob;

/* The record handed to the callbacks of VornMix. */
typedef struct VornMixProgress {
  uint32_t frame_number;    /* frame being copied */
  uint32_t output_position; /* low 32 bits of the output position where that frame starts */
  uint32_t input_size;      /* low 32 bits of the input file's size */
  uint32_t width, height;
  VornMakeTrackState* first_changed_track; /* first track replaced, removed or added, or NULL */
  uint32_t frame_count;
  uint32_t rate_numerator, rate_denominator; /* the rate in force (the new one when given) */
  char input_name[256];
  char output_name[256];
  char temporary_name[256];
} VornMixProgress;

/* Starts a job writing `name`; NULL (after a type 2 report) when an argument is refused or the
   temporary file cannot be made.
   pitch: signed byte distance from one picture row to the next in the pixels handed to
     VornMakePutVideo, at least width x 4 in size; negative for bottom-up buffers.
   width: 1 to 4032 pixels; height: 1 to 32768.
   frames: the declared frame count, 1 to 2^28. The file's index has room for exactly these;
     frames handed over beyond them are dropped. Fewer may be given: the file then holds those.
   key_interval: frames from one automatic key frame to the next (3 makes frames 2, 5, 8, ...
     key frames); 0 for none. Frame 0 is always a key frame; a requested key frame restarts the
     count. Key frames are where a player can start or seek to.
   options: % 100 the scale mode a player applies (0 none, 1 height doubled, 2 height
     interlaced, 3 width doubled, 4 both doubled, 5 width doubled and height interlaced,
     6 interlaced at 1x, 7 no scaling); (/ 100) % 10 non-zero greyscale (no colour planes);
     / 1000 non-zero an alpha plane from the pixels' A bytes.
   rate_numerator / rate_denominator: frames per second as a fraction (30000 / 1001 for NTSC),
     both non-zero. A frame may not last so long that its sound exceeds 64 MB.
   track_count, tracks: the sound tracks (may be 0 and NULL).
   look_ahead: frames queued before the oldest is compressed, 2 to 64 (other values are clamped
     into that range). A longer queue shares the byte targets better between easy and hard
     frames, at the cost of memory (four planes per frame) and of frames held back.
   status: may be NULL. */
JEX_API VornMakeJob* VornMake(const char* name, int32_t pitch, uint32_t width, uint32_t height,
                              uint32_t frames, uint32_t key_interval, uint32_t options,
                              uint32_t rate_numerator, uint32_t rate_denominator,
                              uint32_t track_count, const VornMakeTrackDesc* tracks,
                              uint32_t look_ahead, VornMakeStatusCallback status);
/* Hands over the next frame.
   target_bytes: the bytes this frame should take in the file, its sound included (for example
     the wanted data rate in bytes per second / the frame rate). Targets are averaged over the
     look-ahead queue and bytes saved or overspent carry over to later frames, so a single frame
     may be larger or smaller.
     Whatever the targets, a frame's pictures are given at least a floor: twice the estimated
     cost of one block-type symbol (learned from the frames coded: 0.4 to 4 bits, at first 1.7
     for Y and 1.2 for colour) for every 8 x 8 block and every 16 x 16 area of the coded planes.
     Nor is a frame coded in fewer bytes than its blocks take in their cheapest codings
     (skipped, moved or filled). In colour the first frame's floor, from the starting costs, is
     10344 bytes at 1280x720 and 23320 bytes at 1920x1080; later frames' floors follow the type
     costs learned, which grow with the spread of block types the budget buys: a panned
     photograph at 1920x1080 takes some 13 to 20 KB a frame at the least. Lower targets are not
     met: budget_floor in the job tells the floor of the last frame, and when frames held at
     their floor above their targets made the frames take more than their targets all told,
     VornMakeClose brings a type 2 report with those frames' mean target and the bytes they
     took on average.
   maximum_bytes: the most bytes the frame's pictures may be given, whatever the average.
   key_request: non-zero makes this frame a key frame.
   pixels: width x height 32-bit pixels 0xAARRGGBB (bytes B, G, R, A in memory); the first row
     at pixels, the next pitch bytes on. Copied before the call returns.
   Frames past the declared count, after a cancel or after a failure are ignored. */
JEX_API void VornMakePutVideo(VornMakeJob* job, uint32_t target_bytes, uint32_t maximum_bytes,
                              uint32_t key_request, const void* pixels);
/* Brings the temporary file up to date and onto the disk: rewrites the header (size, frames
   written, largest frame), the track tables and the index entries of the frames written so far,
   then writes out the file's buffer and syncs it. It neither compresses nor writes the frames
   still queued (up to look_ahead of them) and does not move the file into place: the temporary
   file then is a playable movie of the frames written. Returns 1, or 0 without writing when the
   file stayed busy for 250 ms. */
JEX_API int32_t VornMakeFlush(VornMakeJob* job);
/* Ends the job and frees it. abort_job 0: the queued frames are written (unless the job was
   cancelled), and the file is moved over the output name, taking over the permission bits of
   the file it replaces. A read-only output, or one that cannot be replaced, is left as it was:
   the result keeps its temporary name and a type 2 report names it. Returns the file's size,
   or 0 when the job failed or abort_job was non-zero (the temporary file is then deleted and
   the output left as it was). A target below the budget floor is reported here (see
   target_bytes of VornMakePutVideo). */
JEX_API uint64_t VornMakeClose(VornMakeJob* job, uint32_t abort_job);
/* Threads for the block analysis of later frames: n from 1 to 32 sets it, other values change
   nothing. Returns the count before the call (the processor count, at most 32, at first). */
JEX_API int32_t VornMakeSetMaxCPUs(int32_t n);
/* Rewrites the Vorn movie at `offset` in input_name (0 for a .vrn file, the movie's position in
   a player with an appended movie) into output_name, which may be the same name; video and the
   tracks no descriptor names are copied unchanged.
   Descriptors: one whose track_id is that of an input track replaces that track's sound, or
     removes the track when its callback is NULL (its sample rate does not matter then); the
     others are added as new tracks, except those with a NULL callback or a sample rate of 0.
     The sample_rate of every descriptor is set to 0 (consumed).
   rate_numerator, rate_denominator: a new frame rate when both are non-zero (taken as given,
     not reduced); video is not retimed, new sound follows the new rate.
   delay: silence before the new sound of every replaced or added track: d > 0 frames, the sound
     starting at frame d - 1 (1 = at once); d < 0 milliseconds (-500 = half a second); 0 none.
   status: progress (type 1, text "") once per frame, and again within a frame that carries
     much new sound; a non-zero answer cancels the mix, which then leaves the output as it was.
   Returns the output's size, or 0 when nothing was written: a descriptor count of 0, an input
   that cannot be read or is no Vorn movie, a refused descriptor or rate, a write error or a
   cancel (each but the first and the last reported with type 2). An output that cannot be
   replaced is treated as in VornMakeClose. */
JEX_API uint32_t VornMix(const char* input_name, const char* output_name, uint32_t offset,
                         uint32_t rate_numerator, uint32_t rate_denominator, int32_t delay,
                         uint32_t track_count, VornMakeTrackDesc* tracks,
                         VornMakeStatusCallback status);
/* Milliseconds of a monotonic clock, wrapping at 2^32. */
JEX_API uint32_t JexTimerRead(void);

JEX_EXTERN_C_END

#endif
