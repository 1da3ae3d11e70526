// JexFile: a buffered file with 64-bit positions, little-endian integers and an
// LSB-first bit stream that can be read and written at any bit position.
#pragma once

#include <cstdint>

// The exported JexFile functions are declared in the public header; the ones the
// toolkit's own code uses besides them are here.
#include "jexutil.h"

extern "C" {
// As JexFileCreate; `share_read` is accepted for the callers that pass it.
JexFile* JexFileCreateCore(int32_t buffer_size, const char* name, uint32_t share_read);
}
