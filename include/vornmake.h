/* libvornmake: compresses frames and sound into Vorn movies and re-mixes their sound tracks. */
#ifndef VORNMAKE_H
#define VORNMAKE_H

#include <stdint.h>

#include "jex_export.h"

JEX_EXTERN_C_BEGIN

/* Header flags of a Vorn movie. */
#define VORNMAKE_HEADER_LUMA_ONLY 0x00020000u
#define VORNMAKE_HEADER_ALPHA 0x00100000u

/* Status callback: type 1 progress (non-zero asks to cancel), type 2 error or warning. The job
   argument is the VornMakeJob (VornMake...) or the VornMixProgress record (VornMix). */
typedef int32_t (*VornMakeStatusCallback)(int32_t type, void* job, const char* text);

/* Pull callback of a sound track: fills buffer with interleaved little-endian 16-bit PCM and
   returns the bytes written (at most bytes_wanted). */
typedef uint32_t (*VornMakeAudioCallback)(void* job, void* user_value, void* buffer,
                                          uint32_t bytes_wanted);

/* The caller's description of one sound track. */
typedef struct VornMakeTrackDesc {
  uint32_t track_id;
  uint32_t sample_rate;           /* 1 to 65535 samples per second per channel */
  uint32_t bits;                  /* 16 or 8: the format bit only; the PCM is 16-bit either way */
  uint32_t channels;              /* 1 or 2 */
  uint32_t compression;           /* % 100 quality; below 100 DCT variant, from 100 real-DFT */
  void* user_value;               /* passed back to the pull callback */
  VornMakeAudioCallback callback; /* VornMix: null removes the track */
} VornMakeTrackDesc;

/* Per-track state kept by the compressor. */
typedef struct VornMakeTrackState {
  uint32_t track_id;
  uint32_t sample_rate; /* VornMix: 0 kept, 0xFFFFFFFF removed, 0xFFFFFFFE discarded */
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

/* The compression job. Callers read these fields; only `cancel` may be written (2 stops the
   frame in hand and fails the job). The compressor's private state follows this record. */
typedef struct VornMakeJob {
  uint32_t write_error;
  uint32_t declared_frames;
  uint32_t frames_written;
  uint32_t bytes_written;
  int32_t progress_frame;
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
  uint32_t cancel;
} VornMakeJob;

/* The record handed to the callbacks of VornMix. */
typedef struct VornMixProgress {
  uint32_t frame_number;
  uint32_t output_position;
  uint32_t input_size;
  uint32_t width, height;
  VornMakeTrackState* first_changed_track;
  uint32_t frame_count;
  uint32_t rate_numerator, rate_denominator;
  char input_name[256];
  char output_name[256];
  char temporary_name[256];
} VornMixProgress;

/* options: % 100 scale mode (0..7), (/ 100) % 10 non-zero greyscale, / 1000 non-zero alpha. */
JEX_API VornMakeJob* VornMake(const char* name, int32_t pitch, uint32_t width, uint32_t height,
                              uint32_t frames, uint32_t key_interval, uint32_t options,
                              uint32_t rate_numerator, uint32_t rate_denominator,
                              uint32_t track_count, const VornMakeTrackDesc* tracks,
                              uint32_t look_ahead, VornMakeStatusCallback status);
/* pixels: width x height words 0xAARRGGBB, rows pitch bytes apart. */
JEX_API void VornMakePutVideo(VornMakeJob* job, uint32_t target_bytes, uint32_t maximum_bytes,
                              uint32_t key_request, const void* pixels);
JEX_API int32_t VornMakeFlush(VornMakeJob* job);
/* Returns the file's size, or 0 when the job failed or was aborted. */
JEX_API uint64_t VornMakeClose(VornMakeJob* job, uint32_t abort_job);
JEX_API int32_t VornMakeSetMaxCPUs(int32_t n);
JEX_API uint32_t VornMix(const char* input_name, const char* output_name, uint32_t offset,
                         uint32_t rate_numerator, uint32_t rate_denominator, int32_t delay,
                         uint32_t track_count, VornMakeTrackDesc* tracks,
                         VornMakeStatusCallback status);
JEX_API uint32_t JexTimerRead(void);

JEX_EXTERN_C_END

#endif
