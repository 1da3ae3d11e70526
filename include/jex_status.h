/* libjexutil: the Status progress window, the JexDialog shell and CopyData.

   Windows are numbers (JexWindow, 0 for none). The owner a tool is given with "/#<number>"
   names the program that started it: the final report of StatusClose and CopyData go to
   that program over the suite's local link (a socket "<number>.sock" in
   $XDG_RUNTIME_DIR/jexvideo). A missing or silent owner never blocks the caller.

   The windows are Qt windows when a display can be used (a Qt application object is made
   on first use when the program has none), else the status goes to stderr and questions
   to the controlling terminal, answered No when there is none. */
#ifndef JEX_STATUS_H
#define JEX_STATUS_H

#include <stdint.h>

#include "jex_export.h"

JEX_EXTERN_C_BEGIN

typedef uint64_t JexWindow;

typedef void (*StatusCancelFn)(void);
/* The tool's work, run on a thread of its own; its result is JexDialogInit's. */
typedef int32_t (*JexDialogWorkerFn)(void* user, JexWindow dialog);
/* Every command of the dialog, and JEXDLG_IDCANCEL for a close request; 0 closes the
   dialog. */
typedef int32_t (*JexDialogCommandFn)(int32_t id, JexWindow dialog);
typedef void (*JexDialogTimerFn)(JexWindow dialog);
/* Sees every message of the dialog first; a non-zero result ends its handling. */
typedef intptr_t (*JexDialogFilterFn)(JexWindow window, uint32_t message, uintptr_t wparam, intptr_t lparam);

/* Messages a filter sees, and the standard command ids. */
#define JEXDLG_WM_CREATE 0x0001u
#define JEXDLG_WM_DESTROY 0x0002u
#define JEXDLG_WM_SETFOCUS 0x0007u
#define JEXDLG_WM_CLOSE 0x0010u
#define JEXDLG_WM_QUERYENDSESSION 0x0011u
#define JEXDLG_WM_COMMAND 0x0111u
#define JEXDLG_WM_TIMER 0x0113u
#define JEXDLG_WM_WORKER_DONE 0x8C88u
#define JEXDLG_IDOK 1
#define JEXDLG_IDCANCEL 2
/* Show commands of JexDialogInit. */
#define JEXDLG_SW_HIDE 0
#define JEXDLG_SW_SHOWNORMAL 1
#define JEXDLG_SW_SHOWMINIMIZED 2
#define JEXDLG_SW_SHOWMAXIMIZED 3
/* Tag of the final report of StatusClose. */
#define JEX_STATUS_REPORT_TAG 0x1234u

/* ---- Status window -------------------------------------------------------------------- */

/* Stores the instance (any value naming the caller), the owner and the no-wait flag;
   returns the instance. */
JEX_API void* StatusInit(void* instance, JexWindow owner, int32_t no_wait);
/* Makes the (hidden) status window; 1, or 0 when it cannot be made. */
JEX_API int32_t StatusOpen(const char* title, const char* subtitle, StatusCancelFn cancel);
/* Shows the window when hidden, replaces the status line and handles pending events. */
JEX_API void StatusSet(const char* text);
/* Handles pending events; non-zero once the window has ended (it is then forgotten). */
JEX_API int32_t StatusCheck(void);
/* Yes/No question (No the default when the low byte of default_no is set); 1 for Yes.
   The status line shows the question with " Yes." or " No." appended. */
JEX_API int32_t StatusAsk(const char* question, int32_t default_no);
/* A cancel request: asks "Do you want to cancel?" unless already cancelled; returns the
   cancelled flag. */
JEX_API int32_t StatusDoCancel(void);
JEX_API void StatusMessageTitle(const char* text, const char* caption, int32_t error);
JEX_API void StatusMessage(const char* text, int32_t error);
/* The status window when it is shown, else the owner. */
JEX_API JexWindow StatusGetHWND(void);
/* Reports "title - subtitle\r\n  status" to the owner, waits for "&Done" when asked (and
   the window is shown and no-wait is clear), closes the window. 1 when a window had been
   opened since the last close. */
JEX_API int32_t StatusClose(int32_t wait);

/* ---- JexDialog shell ---------------------------------------------------------------- */

/* Shows the dialog described by the Qt Designer file ui_file (buttons carry their command
   ids in an integer property "id"; a button box's OK and Cancel are 1 and 2), runs worker
   on a thread of its own and handles the dialog until it is closed. Returns the worker's
   result, or 0 after "Couldn't create window." when the dialog cannot be made. */
JEX_API int32_t JexDialogInit(const char* ui_file, JexWindow owner, void* user, int32_t show,
                              int32_t close_when_done, JexDialogWorkerFn worker, JexDialogCommandFn command);
/* Yes/No (flags 32..63: Yes/No/Cancel) question; default button by flags & 31 (0 the
   second, 2 the third, else the first). 1 Yes, 0 No, 2 otherwise. */
JEX_API int32_t JexDialogAsk(const char* text, int32_t flags);
/* Information (flags 32..63: with Cancel; flags & 31 == 2: Cancel the default). 0 for OK,
   2 otherwise. */
JEX_API int32_t JexDialogMessage(const char* text, int32_t flags);
JEX_API void JexDialogSetFilter(JexDialogFilterFn filter);
/* Calls fn on every tick of the dialog's timer 1, every ms milliseconds. */
JEX_API void JexDialogSetTimer(JexDialogTimerFn fn, uint32_t ms);
/* The text of the dialog's item with the given id (labels, buttons, edits). 1 when set. */
JEX_API int32_t JexDialogSetItemText(JexWindow dialog, int32_t id, const char* text);
/* Copies the item's text into dest (size bytes); 0 and an empty dest when it has none or
   it does not fit. */
JEX_API int32_t JexDialogGetItemText(JexWindow dialog, int32_t id, char* dest, uint32_t size);

/* Sends a record {tag, bytes} to the program named by window and returns its answer, 0
   when it does not answer within a second. */
JEX_API int32_t CopyData(JexWindow window, JexWindow sender, uint32_t tag, uint32_t size, const void* data);

JEX_EXTERN_C_END

#endif
