/* Tries the status window and the dialog shell of libjexutil by hand.
   Usage: status_example [--steps N] [--delay-ms N] [--owner N] [--wait] [--ui FILE]
   Without --ui: a status window counts N steps (Cancel asks whether to stop), then closes,
   waiting for "Done" with --wait. With --ui: the dialog described by the Qt Designer file
   (status_example.ui beside this source) runs the same count in its label (id 1001) on a
   worker thread; Cancel stops it, "Done" closes it. Qt is used when a display can be
   reached, the terminal otherwise.
   Exit status: 0 when the count finished, 2 when it was stopped, 1 when no window could be
   made or the arguments are wrong. */
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "jexutil.h"

static int g_steps = 20;
static int g_delay_ms = 200;
/* Set on the dialog's thread and read by the worker, or the other way round. */
static atomic_int g_stop = 0;
static atomic_int g_started = 0;
static atomic_int g_finished = 0;

static void Pause(int ms) {
  struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

static void OnCancel(void) { g_stop = 1; }

static int RunStatus(JexWindow owner, int wait) {
  char text[96];
  int i;
  StatusInit(NULL, owner, wait ? 0 : 1);
  if (!StatusOpen("Status example", "counting steps", OnCancel)) {
    fprintf(stderr, "status_example: no status window\n");
    return 1;
  }
  for (i = 1; i <= g_steps && !g_stop; ++i) {
    snprintf(text, sizeof text, "Step %d of %d", i, g_steps);
    StatusSet(text);
    if (StatusCheck()) break;
    Pause(g_delay_ms);
  }
  StatusSet(g_stop ? "Stopped." : "Finished.");
  StatusClose(wait);
  return g_stop ? 2 : 0;
}

static int32_t Work(void* user, JexWindow dialog) {
  char text[64];
  int i;
  (void)user;
  g_started = 1;
  for (i = 1; i <= g_steps && !g_stop; ++i) {
    snprintf(text, sizeof text, "Step %d of %d", i, g_steps);
    JexDialogSetItemText(dialog, 1001, text);
    Pause(g_delay_ms);
  }
  JexDialogSetItemText(dialog, 1001, g_stop ? "Stopped." : "Finished.");
  g_finished = 1;
  return 0; /* the dialog stays with "Done" */
}

static int32_t Command(int32_t id, JexWindow dialog) {
  (void)dialog;
  if (id != JEXDLG_IDCANCEL) return 1;
  if (g_finished) return 0;
  if (JexDialogAsk("Stop counting?", 1) == 1) g_stop = 1;
  return 1;
}

int main(int argc, char** argv) {
  const char* ui_file = NULL;
  JexWindow owner = 0;
  int wait = 0, i;
  for (i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--steps") && i + 1 < argc) {
      g_steps = atoi(argv[++i]);
    } else if (!strcmp(argv[i], "--delay-ms") && i + 1 < argc) {
      g_delay_ms = atoi(argv[++i]);
    } else if (!strcmp(argv[i], "--owner") && i + 1 < argc) {
      owner = strtoull(argv[++i], NULL, 10);
    } else if (!strcmp(argv[i], "--wait")) {
      wait = 1;
    } else if (!strcmp(argv[i], "--ui") && i + 1 < argc) {
      ui_file = argv[++i];
    } else {
      fprintf(stderr, "usage: status_example [--steps N] [--delay-ms N] [--owner N] [--wait] [--ui FILE]\n");
      return 1;
    }
  }
  if (ui_file) {
    JexDialogInit(ui_file, owner, NULL, JEXDLG_SW_SHOWNORMAL, 0, Work, Command);
    return !g_started ? 1 : g_stop ? 2 : 0;
  }
  return RunStatus(owner, wait);
}
