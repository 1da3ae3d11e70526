/* libjexutil: aligned allocation, switch text and file-name helpers, the JexFile
   buffered bit file, LogString and the millisecond timer.

   Text helpers work in place on NUL-terminated 8-bit text. Blanks are the bytes
   0x01..0x20; bytes 0x80..0xFF are ordinary text. A switch is "/" followed by a letter
   (compared without case) and an optional glued value; double-quoted spans never hold
   switches. Functions that write into a caller's buffer take its size and never write
   past it: a result that does not fit is refused as each function states. */
#ifndef JEXUTIL_H
#define JEXUTIL_H

#include <stddef.h>
#include <stdint.h>

#include "jex_blit.h"
#include "jex_export.h"
#include "jex_status.h"

JEX_EXTERN_C_BEGIN

/* ---- allocation ---------------------------------------------------------------- */

/* A block of size bytes aligned to 32, or NULL (size 0, 0xFFFFFFFF, too large, no memory). */
JEX_API void* utilmalloc(uint64_t size);
/* Releases a block of utilmalloc; NULL is ignored. */
JEX_API void utilfree(void* block);

/* ---- trimming, tokens, quotes ------------------------------------------------------ */

JEX_API void Trim(char* text);
JEX_API void TrimAscii(char* text);
JEX_API void TrimL(char* text);
/* Moves the first token of text into dest. A token longer than dest_size - 1 leaves the
   text unchanged and dest empty. */
JEX_API void GetAndRemoveFirst(char* dest, char* text, uint32_t dest_size);
/* As GetAndRemoveFirst; a token in double quotes is given without them. */
JEX_API void GetAndRemoveFirstQuoted(char* dest, char* text, uint32_t dest_size);
JEX_API void RemoveQuotes(char* text);
/* Trims, then appends "/" unless the path is empty or ends in "/". Returns 0 (path
   unchanged) when the result would not fit in size bytes. */
JEX_API int32_t AddBackslash(char* path, uint32_t size);

/* ---- switches ---------------------------------------------------------------------- */

/* 1 when the flag switch /X is present (removed), else 0. */
JEX_API int32_t GetSwitch(char* text, char letter);
/* The value of /X[-]digits (removed), or def. */
JEX_API int32_t GetSwitchNum(char* text, char letter, int32_t def);
/* 1 and the value of /Xvalue or /X"value" (removed); 0 and def when absent. A value or
   default that does not fit in dest_size bytes gives 0, an empty dest and an unchanged
   text. */
JEX_API int32_t GetSwitchStr(char* text, char letter, char* dest, const char* def, uint32_t dest_size);
/* The reduced fraction of /Xvalue (removed), or the defaults. */
JEX_API void GetSwitchFractional(char* text, char letter, int32_t* num, int32_t* den,
                                 int32_t def_num, int32_t def_den);
/* Applies every cancel switch /-X: removes each earlier switch with the letter X. */
JEX_API void RemoveMinusSwitches(char* text);

/* ---- numbers ----------------------------------------------------------------------- */

/* Divides both by their greatest common divisor; nothing when either is 0. */
JEX_API void GCDNums(uint32_t* num, uint32_t* den);
/* Text to reduced fraction ("29.97" -> 2997/100, "30;1.001" -> 30000/1001); returns the
   first byte not read. */
JEX_API const char* atofr(const char* text, int32_t* num, int32_t* den);
/* Signed decimal text of the value into buffer (at least 12 bytes); returns its end. */
JEX_API char* U32toa(char* buffer, uint32_t value);
JEX_API uint32_t atoU32(const char* text);
JEX_API const char* findchar(const char* text, char c);
/* Frame period in units of 10 microseconds: 0 -> 0; below -1500: -rate; -1500..-1:
   -rate * 100; above 0: 100000 / rate; non-zero results at least 5. */
JEX_API int32_t MakeFrameRate(int32_t rate);
/* Duration in words ("1 minute 0 seconds"); empty when size is below 32. Returns buffer. */
JEX_API char* GetElapsedTime(char* buffer, uint32_t ms, uint32_t size);
/* Decimal with thousands commas ("1,234,567"); empty when size is below 27. */
JEX_API char* CommaNum(char* buffer, uint64_t value, uint32_t size);

/* ---- file names ("/" separates names) ------------------------------------------------ */

/* The extension's "." in path, or NULL (a "/" or the start of the name comes first). */
JEX_API const char* HasExtension(const char* path);
/* Replaces the path by its absolute, normal form; 0 (unchanged) when it does not fit. */
JEX_API int32_t ExpandFileName(char* path, uint32_t size);
/* 1 when path is a folder that can be entered (with stay non-zero the current folder
   becomes it). The path is left expanded when that fits in size bytes. */
JEX_API int32_t IsDirectory(char* path, int32_t stay, uint32_t size);
/* Replaces the path by the chosen pieces of its expanded form (folder with its trailing
   "/", name, extension with its "."); there is no drive piece. 0 (unchanged) when the
   result does not fit. */
JEX_API int32_t GetFilePieces(char* path, int32_t want_drive, int32_t want_dir, int32_t want_name,
                              int32_t want_ext, uint32_t size);
/* First character of the expanded path, upper-cased. */
JEX_API char GetDrive(char* path, uint32_t size);
/* directory followed by a 12-character name made of the seed and prefix; empty when it
   does not fit. Returns dest. */
JEX_API char* GetTempName(char* dest, const char* directory, const char* prefix, uint32_t seed,
                          uint32_t size);
/* Size of the named file, 0 when it cannot be opened. */
JEX_API uint64_t jexfilesize(const char* name);
/* 1 to go ahead: the file does not exist, or the user allowed overwriting it. The question
   is the Status window's (mode 0) or a Yes/No message box (mode 1): a Qt window when a display
   can be reached, else asked on the controlling terminal (Enter is No), and No without one. */
JEX_API int32_t overwrite(const char* name, int32_t mode);
/* 1 when the two names denote different files; 0 after an error message otherwise. */
JEX_API int32_t CheckForDup(const char* input, const char* output);

/* ---- JexFile ----------------------------------------------------------------------- */

typedef struct JexFile JexFile;

#define JEXFILE_READ 250
#define JEXFILE_READWRITE 251

JEX_API JexFile* JexFileOpen(int32_t buffer_size, const char* name, uint32_t mode);
JEX_API JexFile* JexFileCreate(int32_t buffer_size, const char* name);
JEX_API JexFile* JexFileCreateWithRead(int32_t buffer_size, const char* name);
/* 0 when every write reached the file, -1 otherwise. The record is freed either way. */
JEX_API int32_t JexFileClose(JexFile* file);
/* 1 once a write wrote fewer bytes than asked. */
JEX_API uint32_t JexFileWriteError(JexFile* file);
JEX_API uint32_t JexFileBitPos(JexFile* file);
JEX_API uint64_t JexFileSize(JexFile* file);
JEX_API uint64_t JexFileGetPos(JexFile* file);
/* Returns the position before the move. */
JEX_API uint64_t JexFileSetPos(JexFile* file, uint64_t pos);
JEX_API uint32_t JexFileIsInBuffer(JexFile* file, uint64_t pos);
JEX_API uint32_t JexFileAtEnd(JexFile* file);
JEX_API void JexFileByteAlign(JexFile* file);
JEX_API void JexFileAlign(JexFile* file, uint32_t n);
JEX_API int32_t JexFileFlush(JexFile* file, uint32_t hard);
JEX_API uint32_t JexFileGetNB(JexFile* file, void* dest, uint32_t n);
JEX_API uint32_t JexFileGet(JexFile* file, void* dest, uint32_t n);
JEX_API uint32_t JexFileGet8(JexFile* file);
JEX_API uint32_t JexFileGet16(JexFile* file);
JEX_API uint32_t JexFileGet32(JexFile* file);
JEX_API uint32_t JexFileGetBits(JexFile* file, uint32_t n);
JEX_API uint32_t JexFilePutNB(JexFile* file, const void* src, uint32_t n);
JEX_API uint32_t JexFilePut(JexFile* file, const void* src, uint32_t n);
JEX_API uint32_t JexFilePut8(JexFile* file, uint32_t value);
JEX_API uint32_t JexFilePut16(JexFile* file, uint32_t value);
JEX_API uint32_t JexFilePut32(JexFile* file, uint32_t value);
JEX_API void JexFilePutBits(JexFile* file, uint32_t value, uint32_t n);
/* dest, when given, must hold 128 bytes; a longer name leaves it empty. */
JEX_API const char* JexFileGetName(JexFile* file, char* dest);
JEX_API char* JexFileGetLine(JexFile* file, char* buffer, uint32_t max);
JEX_API uint32_t JexFileGetTime(JexFile* file);
JEX_API void JexFileSetTime(JexFile* file, uint32_t high);
/* 0 deleted, 1 no such file, 2 other failure. */
JEX_API uint32_t JexFileErase(const char* name);
/* 0 moved, 1 no such file, 2 other failure (an existing target is never replaced). */
JEX_API uint32_t JexFileRename(const char* new_name, const char* old_name);
JEX_API void LogString(const char* name, const char* text);

/* ---- timer ------------------------------------------------------------------------- */

/* Milliseconds since the first call in this process; never steps backwards. */
JEX_API uint32_t JexTimerRead(void);

JEX_EXTERN_C_END

#endif
