/* The 32-bit blitters exported by libjexutil: convert a rectangle of decoded Vorn planes
   (Y, then the two chroma planes, and an optional alpha plane) into 32-bit pixels.
   YUV_init must have run for the pixel type before an entry. */
#ifndef JEX_BLIT_H
#define JEX_BLIT_H

#include <stdint.h>

#include "jex_export.h"

JEX_EXTERN_C_BEGIN

/* Builds or selects the conversion tables for a pixel type (0-15). */
JEX_API void YUV_init(uint32_t pixel_type);

#define VORN_BLIT_FULL(name)                                                                  \
  void name(uint8_t* destination, int32_t dest_x, int32_t dest_y, int32_t dest_pitch,         \
            const uint8_t* luma, uint32_t src_x, uint32_t src_y, uint32_t src_width,          \
            uint32_t src_height, uint32_t plane_pitch, uint32_t plane_height,                 \
            const uint8_t* alpha, uint32_t flags)
#define VORN_BLIT_CHANGED(name)                                                               \
  void name(uint8_t* destination, int32_t dest_x, int32_t dest_y, int32_t dest_pitch,         \
            const uint8_t* change_map, uint32_t map_pitch, const uint8_t* luma,               \
            uint32_t src_x, uint32_t src_y, uint32_t src_width, uint32_t src_height,          \
            uint32_t plane_pitch, uint32_t plane_height, const uint8_t* alpha, uint32_t flags)

JEX_API VORN_BLIT_FULL(YUV_blit_32bpp);
JEX_API VORN_BLIT_FULL(YUV_blit_32abpp);

JEX_EXTERN_C_END

#endif
