/* Compiled as C by sfile_c_api_test: the sound and output header stands on its own. */
#include "jex_sound.h"

int sound_header_check(void) {
  char command[64] = "in.wav /R22050";
  uint32_t rate = 0;
  uint8_t pcm[64];
  SFile* s = SFileOpen("in.wav", 22050, 16, 1, 0, 0, 0, 0, 0, 0, (MediaMessageFn)0);
  CSFile* c = CSFileOpen("in.wav", 104, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, (MediaMessageFn)0);
  OGFile* o = OGFileCreate((void*)0, "out.avi", 10, 15, 1, 32, 32, 32, (MediaMessageFn)0, OGFILE_OVERWRITE, 32);
  SFileCommandLine(command, &rate, 0, 0, 0, 0, 0, 0, 0);
  if (s) (void)SFileGet(s, pcm, sizeof pcm);
  SFileClose(s);
  CSFileClose(c);
  (void)OGFileClose(o);
  return s && s->sourceType == SFILE_TYPE_WAVE && o && o->type == OGFILE_TYPE_AVI;
}
