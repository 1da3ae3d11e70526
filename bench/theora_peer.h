// libtheora as the benchmarks' peer encoder, set up the way Vorn is run.
#pragma once

#include <theora/theoraenc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace benchpeer {

// A 4:2:0 encoder for pictures of pic_w x pic_h in frames of frame_w x frame_h (multiples of
// 16) at `rate` frames/s and `bitrate` bits/s, with one key frame at the start. keep_every_frame
// turns off frame dropping (overflow capped only). Null when libtheora refuses the set-up.
inline th_enc_ctx* OpenTheoraEncoder(uint32_t frame_w, uint32_t frame_h, uint32_t pic_w, uint32_t pic_h,
                                     uint32_t rate, int bitrate, bool keep_every_frame) {
  th_info info;
  th_info_init(&info);
  info.frame_width = frame_w;
  info.frame_height = frame_h;
  info.pic_width = pic_w;
  info.pic_height = pic_h;
  info.fps_numerator = rate;
  info.fps_denominator = 1;
  info.aspect_numerator = info.aspect_denominator = 1;
  info.pixel_fmt = TH_PF_420;
  info.target_bitrate = bitrate;
  info.keyframe_granule_shift = 6;
  th_enc_ctx* enc = th_encode_alloc(&info);
  th_info_clear(&info);
  if (!enc) return nullptr;
  int kf = 64;
  th_encode_ctl(enc, TH_ENCCTL_SET_KEYFRAME_FREQUENCY_FORCE, &kf, sizeof kf);
  if (keep_every_frame) {
    int flags = TH_RATECTL_CAP_OVERFLOW;
    th_encode_ctl(enc, TH_ENCCTL_SET_RATE_FLAGS, &flags, sizeof flags);
  }
  return enc;
}

// Copies a plane of sw x sh (rows sp apart) into dw x dh, repeating its last column and row.
inline void PadPlane(uint8_t* dst, uint32_t dw, uint32_t dh, const uint8_t* src, uint32_t sp, uint32_t sw,
                     uint32_t sh) {
  const uint32_t cw = std::min(dw, sw);
  for (uint32_t r = 0; r < dh; ++r) {
    const uint8_t* s = src + size_t(std::min(r, sh - 1)) * sp;
    uint8_t* d = dst + size_t(r) * dw;
    std::memcpy(d, s, cw);
    if (dw > cw) std::memset(d + cw, s[cw - 1], dw - cw);
  }
}

}  // namespace benchpeer
