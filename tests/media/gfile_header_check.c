/* Compiled as C by gfile_header_test: the public media header must stand on its own. */
#include "jex_media.h"

#include <stddef.h>

/* Calls the public media functions with plain C argument types, so that a C compiler checks their
   declarations and the fields used here. The command in gfile_header_test.cpp passes
   -fsyntax-only, so nothing here is linked or run. */
static uint8_t Message(const char* text, int32_t level) { return (uint8_t)(text != NULL && level == MEDIA_MSG_ERROR); }

int gfile_header_check(void) {
  char command[64] = "/S2 /Z1 clip.vrn";
  char name[GFILE_NAME_SIZE];
  uint32_t flags = 0, first = 0, last = 0;
  int32_t start = 0;
  GFile* g = GFileOpen("clip.vrn", flags, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 0, NULL, NULL, Message);
  GFileType type = GFILE_TYPE_VORN;
  imagedesc* image = g ? g->image : NULL;
  GFileCommandLine(command, &flags, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                   NULL, NULL, NULL, &start, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
  if (g) (void)GFileGet(g, 0, 0, 0, 100, 1.0f, 0);
  (void)GFileNextListEntry(name, g, &first, &last);
  (void)FillNumberPattern(7, name, "a??.bmp", sizeof name);
  JexAVIInit();
  JexVICInit();
  GFileReset(g);
  GFileClose(g);
  /* The sum puts type and image to use; left unread, they would trip the unused-variable warnings
     that -Werror turns into errors. */
  return (int)type + (image ? image->colors : 0) + (int)sizeof(GFile);
}
