/* Family entries of the blitters: convert a rectangle of the decoded planes into one pixel
   layout. YUV_init must have run for the pixel type before an entry. */
#ifndef VORN_BLIT_ENTRIES_H
#define VORN_BLIT_ENTRIES_H

#include <stdint.h>

#include "jex_blit.h"
#include "jex_export.h"

JEX_EXTERN_C_BEGIN

/* YUV_init, the entry macros and the two exported 32-bit entries. */
VORN_BLIT_FULL(YUV_blit_32rbpp);
VORN_BLIT_FULL(YUV_blit_32rabpp);
VORN_BLIT_FULL(YUV_blit_24bpp);
VORN_BLIT_FULL(YUV_blit_24rbpp);
VORN_BLIT_FULL(YUV_blit_16bpp);
VORN_BLIT_FULL(YUV_blit_4444);
VORN_BLIT_FULL(YUV_blit_5551);
VORN_BLIT_FULL(YUV_blit_yuy2);
VORN_BLIT_FULL(YUV_blit_uyvy);

VORN_BLIT_CHANGED(YUV_blit_32bpp_changed);
VORN_BLIT_CHANGED(YUV_blit_32abpp_changed);
VORN_BLIT_CHANGED(YUV_blit_32rbpp_changed);
VORN_BLIT_CHANGED(YUV_blit_32rabpp_changed);
VORN_BLIT_CHANGED(YUV_blit_24bpp_changed);
VORN_BLIT_CHANGED(YUV_blit_24rbpp_changed);
VORN_BLIT_CHANGED(YUV_blit_16bpp_changed);
VORN_BLIT_CHANGED(YUV_blit_4444_changed);
VORN_BLIT_CHANGED(YUV_blit_5551_changed);
VORN_BLIT_CHANGED(YUV_blit_yuy2_changed);
VORN_BLIT_CHANGED(YUV_blit_uyvy_changed);

/* YV12: the Y plane of the destination pitch and height, then V and U planes of half the
   pitch and height. One entry for both copy modes; no alpha. The scale mode doubles pixels
   and rows as for the other layouts. */
void YUV_blit_yv12(uint8_t* destination, int32_t dest_x, int32_t dest_y, int32_t dest_pitch,
                   int32_t dest_height, const uint8_t* luma, uint32_t src_x, uint32_t src_y,
                   uint32_t src_width, uint32_t src_height, uint32_t plane_pitch,
                   uint32_t plane_height, uint32_t flags);

JEX_EXTERN_C_END

#endif
