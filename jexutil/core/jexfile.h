// JexFile: a buffered file with 64-bit positions, little-endian integers and an
// LSB-first bit stream that can be read and written at any bit position.
#pragma once

#include <cstdint>

#include "jex_export.h"

struct JexFile;

#ifndef JEXFILE_READ
#define JEXFILE_READ 250
#define JEXFILE_READWRITE 251
#endif

extern "C" {
// Opens an existing file (mode JEXFILE_READ or JEXFILE_READWRITE); null on any failure.
// The buffer size's magnitude is used; 0 gives an unbuffered file.
JEX_API JexFile* JexFileOpen(int32_t buffer_size, const char* name, uint32_t mode);
// Creates or truncates a file for writing (and reading back).
JEX_API JexFile* JexFileCreate(int32_t buffer_size, const char* name);
JEX_API JexFile* JexFileCreateWithRead(int32_t buffer_size, const char* name);
// As JexFileCreate; `share_read` is accepted for the callers that pass it.
JexFile* JexFileCreateCore(int32_t buffer_size, const char* name, uint32_t share_read);
// Flushes, closes and frees. 0 when every write reached the file (including the last
// flush and the close), -1 otherwise. Null is ignored (0).
JEX_API int32_t JexFileClose(JexFile* file);
// 1 once a write wrote fewer bytes than asked; never cleared.
JEX_API uint32_t JexFileWriteError(JexFile* file);

JEX_API uint32_t JexFileBitPos(JexFile* file);
JEX_API uint64_t JexFileSize(JexFile* file);
JEX_API uint64_t JexFileGetPos(JexFile* file);
// Moves to `pos`; returns the logical position before the move.
JEX_API uint64_t JexFileSetPos(JexFile* file, uint64_t pos);
JEX_API uint32_t JexFileIsInBuffer(JexFile* file, uint64_t pos);
JEX_API uint32_t JexFileAtEnd(JexFile* file);
JEX_API void JexFileByteAlign(JexFile* file);
JEX_API void JexFileAlign(JexFile* file, uint32_t n);
// Pads pending bits, writes the buffer; with `hard`, also fsync. 0 when all bytes were
// written (the write-error flag is set otherwise), -1 on failure.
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

// Copies the stored name into dest (when given, at least 128 bytes); returns the stored name.
JEX_API const char* JexFileGetName(JexFile* file, char* dest);
// Up to max - 1 characters through the first line feed, trailing CR/LF removed.
JEX_API char* JexFileGetLine(JexFile* file, char* buffer, uint32_t max);
// High 32 bits of the last-write time as a FILETIME (100 ns units since 1601).
JEX_API uint32_t JexFileGetTime(JexFile* file);
JEX_API void JexFileSetTime(JexFile* file, uint32_t high);

// 0 deleted, 1 no such file, 2 any other failure.
JEX_API uint32_t JexFileErase(const char* name);
// 0 moved, 1 no such file, 2 any other failure (an existing target is never replaced).
JEX_API uint32_t JexFileRename(const char* new_name, const char* old_name);
// Appends the text to the log file, creating it when missing.
JEX_API void LogString(const char* name, const char* text);
}
