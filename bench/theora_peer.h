// libtheora as the benchmarks' peer encoder, set up the way Vorn is run.
#pragma once

#include <theora/theoradec.h>
#include <theora/theoraenc.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vorn/compressor/convert.h"

namespace benchpeer {

namespace detail {

// A 4:2:0 encoder with one key frame at the start; quality is used when bitrate is 0.
inline th_enc_ctx* OpenEncoder(uint32_t frame_w, uint32_t frame_h, uint32_t pic_w, uint32_t pic_h,
                               uint32_t rate, int bitrate, int quality) {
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
  info.quality = quality;
  info.keyframe_granule_shift = 6;
  th_enc_ctx* enc = th_encode_alloc(&info);
  th_info_clear(&info);
  if (!enc) return nullptr;
  int kf = 64;
  th_encode_ctl(enc, TH_ENCCTL_SET_KEYFRAME_FREQUENCY_FORCE, &kf, sizeof kf);
  return enc;
}

}  // namespace detail

// A 4:2:0 encoder for pictures of pic_w x pic_h in frames of frame_w x frame_h (multiples of
// 16) at `rate` frames/s and `bitrate` bits/s, with one key frame at the start. keep_every_frame
// turns off frame dropping (overflow capped only). Null when libtheora refuses the set-up.
inline th_enc_ctx* OpenTheoraEncoder(uint32_t frame_w, uint32_t frame_h, uint32_t pic_w, uint32_t pic_h,
                                     uint32_t rate, int bitrate, bool keep_every_frame) {
  th_enc_ctx* enc = detail::OpenEncoder(frame_w, frame_h, pic_w, pic_h, rate, bitrate, 0);
  if (enc && keep_every_frame) {
    int flags = TH_RATECTL_CAP_OVERFLOW;
    th_encode_ctl(enc, TH_ENCCTL_SET_RATE_FLAGS, &flags, sizeof flags);
  }
  return enc;
}

// The same in constant-quality mode at quality 0 (lowest) to 63: no rate control, so no frame
// is dropped.
inline th_enc_ctx* OpenTheoraQualityEncoder(uint32_t frame_w, uint32_t frame_h, uint32_t pic_w,
                                            uint32_t pic_h, uint32_t rate, int quality) {
  return detail::OpenEncoder(frame_w, frame_h, pic_w, pic_h, rate, 0, quality);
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

// Vorn's plane sizes of a w x h picture and theora's frame around it.
struct Geometry {
  uint32_t w, h;
  uint32_t pw, ph;  // Vorn's padded planes
  uint32_t cw, ch;  // Vorn's padded chroma planes
  uint32_t fw, fh;  // theora's frame (multiples of 16)
  Geometry(uint32_t width, uint32_t height)
      : w(width),
        h(height),
        pw((width + 7) & ~7u),
        ph((height + 7) & ~7u),
        cw(((width + 1) / 2 + 7) & ~7u),
        ch(((height + 1) / 2 + 7) & ~7u),
        fw((width + 15) & ~15u),
        fh((height + 15) & ~15u) {}
};

// Planes theora is fed from: BGRA converted by the routine Vorn uses, then copied into a frame
// padded to multiples of 16 (edges repeated).
struct TheoraInput {
  Geometry g;
  std::vector<uint8_t> y, cr, cb;     // Vorn's plane layout
  std::vector<uint8_t> fy, fcb, fcr;  // theora's frame
  explicit TheoraInput(const Geometry& geo)
      : g(geo),
        y(size_t(g.pw) * g.ph),
        cr(size_t(g.cw) * g.ch),
        cb(size_t(g.cw) * g.ch),
        fy(size_t(g.fw) * g.fh),
        fcb(size_t(g.fw / 2) * (g.fh / 2)),
        fcr(size_t(g.fw / 2) * (g.fh / 2)) {}

  void Fill(const uint32_t* px, th_ycbcr_buffer buf) {
    ConvertBgraToPlanes(y.data(), cr.data(), cb.data(), nullptr, reinterpret_cast<const uint8_t*>(px),
                        ptrdiff_t(g.w) * 4, g.w, g.h);
    const uint32_t chroma_w = (g.w + 1) / 2, chroma_h = (g.h + 1) / 2;
    PadPlane(fy.data(), g.fw, g.fh, y.data(), g.pw, g.w, g.h);
    PadPlane(fcb.data(), g.fw / 2, g.fh / 2, cb.data(), g.cw, chroma_w, chroma_h);
    PadPlane(fcr.data(), g.fw / 2, g.fh / 2, cr.data(), g.cw, chroma_w, chroma_h);
    uint8_t* planes[3] = {fy.data(), fcb.data(), fcr.data()};
    for (int p = 0; p < 3; ++p) {
      buf[p].width = int(p ? g.fw / 2 : g.fw);
      buf[p].height = int(p ? g.fh / 2 : g.fh);
      buf[p].stride = buf[p].width;
      buf[p].data = planes[p];
    }
  }
};

// A stream's packets as bytes: its headers and one packet per frame.
struct TheoraPackets {
  std::vector<std::vector<uint8_t>> headers, frames;
  uint64_t frame_bytes = 0;
  uint32_t key_frames = 0, empty_frames = 0;  // empty: a frame theora dropped
};

// A decoder of such a stream, from its headers; frames are decoded in order.
class TheoraPacketDecoder {
 public:
  explicit TheoraPacketDecoder(TheoraPackets& s) : s_(s) {
    th_info info;
    th_comment comment;
    th_setup_info* setup = nullptr;
    th_info_init(&info);
    th_comment_init(&comment);
    bool ok = true;
    for (auto& h : s.headers) {
      ogg_packet op = Packet(h);
      if (th_decode_headerin(&info, &comment, &setup, &op) < 0) ok = false;
    }
    dec_ = ok ? th_decode_alloc(&info, setup) : nullptr;
    th_setup_free(setup);
    th_comment_clear(&comment);
    th_info_clear(&info);
  }
  ~TheoraPacketDecoder() {
    if (dec_) th_decode_free(dec_);
  }
  TheoraPacketDecoder(const TheoraPacketDecoder&) = delete;
  TheoraPacketDecoder& operator=(const TheoraPacketDecoder&) = delete;

  // Decodes frame f (frames in order from 0) into buf; false on any failure.
  bool Decode(size_t f, th_ycbcr_buffer buf) {
    if (!dec_ || f >= s_.frames.size()) return false;
    ogg_packet op = Packet(s_.frames[f]);
    const int r = th_decode_packetin(dec_, &op, nullptr);
    return (r == 0 || r == TH_DUPFRAME) && th_decode_ycbcr_out(dec_, buf) == 0;
  }

 private:
  ogg_packet Packet(std::vector<uint8_t>& bytes) {
    ogg_packet op{};
    op.packet = bytes.data();
    op.bytes = long(bytes.size());
    op.b_o_s = number_ == 0;
    op.packetno = number_++;
    op.granulepos = -1;
    return op;
  }

  TheoraPackets& s_;
  th_dec_ctx* dec_ = nullptr;
  int64_t number_ = 0;
};

// Encodes BGRA frames of g.w x g.h with enc (freed here); with out given, keeps the packets.
// False when theora fails or does not give one packet per frame.
inline bool TheoraEncodeFrames(th_enc_ctx* enc, const std::vector<std::vector<uint32_t>>& frames,
                               const Geometry& g, TheoraPackets* out) {
  if (!enc) return false;
  if (out) *out = TheoraPackets{};
  th_comment comment;
  th_comment_init(&comment);
  ogg_packet op;
  while (th_encode_flushheader(enc, &comment, &op) > 0)
    if (out) out->headers.emplace_back(op.packet, op.packet + op.bytes);
  th_comment_clear(&comment);
  TheoraInput input(g);
  bool ok = true;
  size_t packets = 0;
  for (size_t n = 0; n < frames.size() && ok; ++n) {
    th_ycbcr_buffer buf;
    input.Fill(frames[n].data(), buf);
    ok = th_encode_ycbcr_in(enc, buf) == 0;
    int r;
    while ((r = th_encode_packetout(enc, n + 1 == frames.size(), &op)) > 0) {
      ++packets;
      if (!out) continue;
      out->frames.emplace_back(op.packet, op.packet + op.bytes);
      out->frame_bytes += uint64_t(op.bytes);
      out->key_frames += th_packet_iskeyframe(&op) > 0;
      out->empty_frames += op.bytes == 0;
    }
    if (r < 0) ok = false;
  }
  th_encode_free(enc);
  return ok && packets == frames.size();
}

}  // namespace benchpeer
