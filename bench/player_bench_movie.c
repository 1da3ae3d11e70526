/* Writes the player benchmark's movie through the public compressor API: a 1920x1080 picture
   at 30 frames a second with moving gradients and shapes, and a stereo tone as sound.
   Usage: player_bench_movie OUT.vrn [SECONDS] */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "vornmake.h"

/* Draws each picture into one reused buffer and hands it to the compressor, while the compressor
   fetches the sound itself through the PullSound callback. Picture content depends only on the
   frame number and sound only on a running sample count, so equal arguments give equal input. main
   opens the job, feeds the frames in order and closes it. */
#define WIDTH 1920
#define HEIGHT 1080
#define RATE 30
#define SAMPLE_RATE 44100
/* About 8 Mbit/s. */
#define FRAME_BYTES 33000

static const double kPi = 3.14159265358979323846;

static void DrawFrame(uint32_t* px, int n) {
  double t = (double)n / RATE;
  uint32_t shift = (uint32_t)(n * 4);
  for (int y = 0; y < HEIGHT; ++y) {
    uint32_t g = (uint32_t)(y * 255 / HEIGHT);
    for (int x = 0; x < WIDTH; ++x) {
      /* The mask wraps the ramp to black past full red: with no shift x = 960 gives 127, and once
         x + shift reaches 1928 the value 256 becomes 0. */
      uint32_t r = (uint32_t)((x + shift) * 255 / WIDTH) & 0xFF;
      uint32_t b = (uint32_t)((x ^ y) + shift) & 0xFF;
      px[y * WIDTH + x] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  }
  /* A ball moving over the picture. */
  int bx = (int)(WIDTH / 2 + (WIDTH / 2 - 150) * sin(t * 1.3));
  /* The centre stays within 150 to 1770 across and 150 to 930 down, so a radius of 120 never
     leaves the picture and the loop below needs no bounds check. */
  int by = (int)(HEIGHT / 2 + (HEIGHT / 2 - 150) * cos(t * 1.9));
  for (int y = -120; y <= 120; ++y)
    for (int x = -120; x <= 120; ++x)
      if (x * x + y * y <= 120 * 120) px[(by + y) * WIDTH + bx + x] = 0xFFF0E020u;
}

static uint32_t PullSound(void* job, void* user, void* buffer, uint32_t bytes_wanted) {
  (void)job;
  /* The position lives with the caller and carries over between calls, so the tones continue
     without a jump where one buffer ends. */
  uint64_t* frame = (uint64_t*)user;
  int16_t* out = (int16_t*)buffer;
  uint32_t frames = bytes_wanted / 4;
  for (uint32_t i = 0; i < frames; ++i, ++*frame) {
    double tt = (double)*frame / SAMPLE_RATE;
    out[2 * i] = (int16_t)(6000 * sin(2 * kPi * 440.0 * tt));
    out[2 * i + 1] = (int16_t)(6000 * sin(2 * kPi * 660.0 * tt));
  }
  /* Whole stereo frames of 4 bytes only; a request for 10 bytes yields 8. */
  return frames * 4;
}

static int32_t Status(int32_t type, void* job, const char* text) {
  (void)job;
  if (type == 2) fprintf(stderr, "player_bench_movie: %s\n", text);
  return 0;
}

int main(int argc, char** argv) {
  int seconds = argc == 3 ? atoi(argv[2]) : 10;
  /* atoi gives 0 for text that is not a number, so that is refused here as well. */
  if (argc < 2 || argc > 3 || seconds < 1 || seconds > 600) {
    fprintf(stderr, "usage: player_bench_movie OUT.vrn [SECONDS]\n");
    return 2;
  }
  int frames = RATE * seconds;
  /* The track holds this variable's address, so it must outlive the job. */
  uint64_t sound = 0;
  VornMakeTrackDesc track = {0, SAMPLE_RATE, 16, 2, 60, &sound, PullSound};
  VornMakeJob* job = VornMake(argv[1], WIDTH * 4, WIDTH, HEIGHT, (uint32_t)frames, RATE * 2, 0, RATE, 1, 1,
                              &track, 8, Status);
  if (!job) return 1;
  uint32_t* px = (uint32_t*)malloc(sizeof(uint32_t) * WIDTH * HEIGHT);
  if (!px) {
    VornMakeClose(job, 1);
    return 1;
  }
  for (int n = 0; n < frames; ++n) {
    /* Redrawing the same buffer relies on VornMakePutVideo being done with the pixels when it
       returns. */
    DrawFrame(px, n);
    VornMakePutVideo(job, FRAME_BYTES, FRAME_BYTES * 4, 0, px);
  }
  free(px);
  uint64_t size = VornMakeClose(job, 0);
  if (size == 0) return 1;
  printf("%s: %llu bytes, %d frames\n", argv[1], (unsigned long long)size, frames);
  return 0;
}
