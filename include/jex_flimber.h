/* libjexutil: the Huffman tree encoder of the Flimber format.

   A HuffEncoder builds a prefix-code tree from symbol counts, writes it into a JexFile bit
   stream in the Flimber tree format and then writes the codes of symbols. Byte encoders code
   symbols 0-255; 16-bit encoders code 0-65535, writing leaf values through two byte encoders
   (low and high bytes) and recalling the three most recent values through escape symbols.

   Cycle per tree: HuffInitStats, HuffAddStat for every symbol, HuffStartEncode (writes the
   tree), then HuffEncode for the same symbols in the same order. A writer of video data calls
   HuffInitLasts at the start of each frame's data, when counting and when encoding.
   Encoders share nothing: different encoders may be used on different threads. */
#ifndef JEX_FLIMBER_H
#define JEX_FLIMBER_H

#include <stdint.h>

#include "jex_export.h"
#include "jexutil.h"

JEX_EXTERN_C_BEGIN

typedef struct HuffEncoder {
  uint32_t symbolBytes;            /* bytes of symbols coded since the last tree: +1 or +2 each */
  uint32_t bitsWritten;            /* bits of codes written since the last tree */
  JexFile* output;                 /* the bit stream written to */
  struct HuffEncoder* lowEncoder;  /* 16-bit encoders: byte encoder of the low bytes, else NULL */
  struct HuffEncoder* highEncoder; /* 16-bit encoders: byte encoder of the high bytes */
  uint32_t recent[3];              /* 16-bit encoders: the recent values r0, r1, r2 */
  uint32_t escapes[3];             /* counts of each escape while counting, then its symbol value */
  uint32_t* codes;                 /* per symbol: its count while counting, then its code */
  uint8_t* lengths;                /* per symbol: its code length after HuffStartEncode */
  uint8_t hasStats;                /* set by HuffAddStat, cleared by HuffInitStats */
  uint8_t tooDeep;                 /* set when HuffStartEncode could not keep codes within 30 bits */
} HuffEncoder;

/* A byte encoder (byteSymbols non-zero) or a 16-bit encoder; NULL when memory runs out. */
JEX_API HuffEncoder* HuffOpen(uint8_t byteSymbols);
/* Sets the bit stream of the encoder and of its byte encoders. */
JEX_API void HuffSetOutput(HuffEncoder* encoder, JexFile* output);
/* Frees the encoder and its byte encoders; NULL is ignored. */
JEX_API void HuffClose(HuffEncoder* encoder);
/* Clears the counts, the recent values and the escape counts. */
JEX_API void HuffInitStats(HuffEncoder* encoder);
/* Sets the recent values to 0. */
JEX_API void HuffInitLasts(HuffEncoder* encoder);
/* Counts one symbol (byte encoders take the low 8 bits, 16-bit encoders the low 16). */
JEX_API void HuffAddStat(HuffEncoder* encoder, uint32_t value);
/* Builds the tree and writes it. Returns the decoder storage the tree needs in bytes (the
   value of the Flimber header's tree-size fields), 12 when nothing was counted (one 0 bit is
   written), or -1 with nothing written when the tree cannot be coded (all 65536 values used,
   so no escape value is free, or no memory). Codes never exceed 30 bits: a distribution too
   skewed for that is coded with its counts halved until it fits. */
JEX_API int32_t HuffStartEncode(HuffEncoder* encoder);
/* Writes the code of a symbol counted for the current tree. */
JEX_API void HuffEncode(HuffEncoder* encoder, uint32_t value);

JEX_EXTERN_C_END

#endif
