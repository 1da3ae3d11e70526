/* Writes a short demo movie through the public compressor API: moving shapes and block-letter
   text over gradients, with a stereo tone and a sweep as sound.
   Usage: make_demo_movie OUT.vrn */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vornmake.h"

#define WIDTH 320
#define HEIGHT 240
#define RATE 25
#define SECONDS 4
/* Four seconds at 25 frames a second make 100 frames, and the sweep in PullSound is spread over
   the same SECONDS, so picture and sound cover the same time. */
#define FRAMES (RATE * SECONDS)
#define SAMPLE_RATE 44100

static const double kPi = 3.14159265358979323846;

/* 5 x 7 block letters, one byte a row, bit 4 the leftmost column. */
static const struct {
  char c;
  uint8_t rows[7];
} kFont[] = {
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}},
    {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {' ', {0, 0, 0, 0, 0, 0, 0}},
};

/* A character without a glyph gets the table's last entry, so the blank must stay last in kFont. */
static const uint8_t* Glyph(char c) {
  for (size_t i = 0; i < sizeof(kFont) / sizeof(kFont[0]); ++i)
    if (kFont[i].c == c) return kFont[i].rows;
  return kFont[sizeof(kFont) / sizeof(kFont[0]) - 1].rows;
}

/* Clips to the frame, so callers may pass positions that lie partly or wholly outside it. */
static void Put(uint32_t* px, int x, int y, uint32_t colour) {
  if (x >= 0 && y >= 0 && x < WIDTH && y < HEIGHT) px[y * WIDTH + x] = colour;
}

/* Letters advance by 6 columns, 5 drawn and 1 as a gap. At scale 8 that is 48 pixels, so the
   fourth letter of a text at x 40 starts at 184. */
static void DrawText(uint32_t* px, const char* text, int x0, int y0, int scale, uint32_t colour) {
  for (int i = 0; text[i]; ++i) {
    const uint8_t* g = Glyph(text[i]);
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col)
        if (g[row] & (0x10 >> col))
          for (int dy = 0; dy < scale; ++dy)
            for (int dx = 0; dx < scale; ++dx)
              Put(px, x0 + (i * 6 + col) * scale + dx, y0 + row * scale + dy, colour);
  }
}

/* The gradient writes every pixel first, so the buffer needs no clearing between frames; later
   shapes cover earlier ones. */
static void DrawFrame(uint32_t* px, int n) {
  double t = (double)n / RATE;
  for (int y = 0; y < HEIGHT; ++y)
    for (int x = 0; x < WIDTH; ++x) {
      uint32_t r = (uint32_t)(x * 255 / WIDTH);
      uint32_t g = (uint32_t)(y * 255 / HEIGHT);
      /* The sine keeps blue between 28 and 228, so it cannot spill into the green byte. */
      uint32_t b = (uint32_t)(128 + 100 * sin(t * 2 + x * 0.02));
      px[y * WIDTH + x] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  /* A ball bouncing across and a square turning colour. */
  int bx = (int)(WIDTH / 2 + (WIDTH / 2 - 30) * sin(t * 1.7));
  /* The centre moves between rows 100 and 190, which keeps a ball of radius 24 inside the 240
     rows. */
  int by = (int)(HEIGHT / 2 + (HEIGHT / 2 - 30) * fabs(cos(t * 2.3)) - 20);
  for (int y = -24; y <= 24; ++y)
    for (int x = -24; x <= 24; ++x)
      if (x * x + y * y <= 24 * 24) Put(px, bx + x, by + y, 0xFFF0E020u);
  int sx = (int)(40 + t * 50) % WIDTH, sy = 30;
  uint32_t sc =
      0xFF000000u | (uint32_t)(n * 9 % 256) << 16 | 0x40u << 8 | (uint32_t)(255 - n * 5 % 256);
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 36; ++x) Put(px, sx + x, sy + y, sc);
  DrawText(px, "VORN", 40, 150, 8, 0xFFFFFFFFu);
  DrawText(px, "DEMO", 200, 200, 3, 0xFF101010u);
}

/* Left: a 440 Hz tone; right: a sweep from 200 Hz to 2 kHz over the movie. */
typedef struct {
  uint64_t frame;
  /* The phase is summed sample by sample because the frequency changes. Taking sin(2 * pi * f * t)
     with the current f would end the sweep near 3800 Hz instead of 2000. */
  double sweep_phase;
} Sound;

static uint32_t PullSound(void* job, void* user, void* buffer, uint32_t bytes_wanted) {
  (void)job;
  Sound* s = (Sound*)user;
  int16_t* out = (int16_t*)buffer;
  /* One stereo 16-bit sample frame takes 4 bytes; a remainder below 4 is left unwritten and not
     counted in the result. */
  uint32_t frames = bytes_wanted / 4;
  const double total = (double)SAMPLE_RATE * SECONDS;
  for (uint32_t i = 0; i < frames; ++i, ++s->frame) {
    double tt = (double)s->frame / SAMPLE_RATE;
    double f = 200.0 + 1800.0 * ((double)s->frame / total);
    s->sweep_phase += 2 * kPi * f / SAMPLE_RATE;
    out[2 * i] = (int16_t)(6000 * sin(2 * kPi * 440.0 * tt));
    out[2 * i + 1] = (int16_t)(6000 * sin(s->sweep_phase));
  }
  return frames * 4;
}

static int32_t Status(int32_t type, void* job, const char* text) {
  (void)job;
  if (type == 2) fprintf(stderr, "make_demo_movie: %s\n", text);
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_demo_movie OUT.vrn\n");
    return 2;
  }
  Sound sound = {0, 0.0};
  /* The track holds the address of sound, whose counters must last from one pull to the next, so
     it lives in main until the job is closed. */
  VornMakeTrackDesc track = {0, SAMPLE_RATE, 16, 2, 60, &sound, PullSound};
  VornMakeJob* job =
      VornMake(argv[1], WIDTH * 4, WIDTH, HEIGHT, FRAMES, 50, 0, RATE, 1, 1, &track, 8, Status);
  if (!job) return 1;
  uint32_t* px = (uint32_t*)malloc(sizeof(uint32_t) * WIDTH * HEIGHT);
  if (!px) {
    VornMakeClose(job, 1);
    return 1;
  }
  for (int n = 0; n < FRAMES; ++n) {
    DrawFrame(px, n);
    VornMakePutVideo(job, 6000, 24000, 0, px);
  }
  free(px);
  uint64_t size = VornMakeClose(job, 0);
  /* A size of 0 is taken as failure and gives exit status 1; wrong arguments give 2. */
  if (size == 0) return 1;
  printf("%s: %llu bytes, %d frames\n", argv[1], (unsigned long long)size, FRAMES);
  return 0;
}
