// OGFile: frames (and sound, for AVI) to an AVI file, a FLIC animation or numbered stills.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "jex_flic.h"
#include "jex_sound.h"
#include "core/alloc.h"
#include "core/switches.h"
#include "media/gfile_internal.h"
#include "platform/avi/avi.h"
#include "platform/profile.h"

namespace {

using jex::media::MediaMessage;
namespace avi = jex::avi;

// OGFileCreate picks the kind of output from the extension and the input depth, asks before
// overwriting and sets up the matching writer; OGFilePut then sends a frame to PutFlic, PutAvi or
// PutStill. Sound runs alongside for AVI: OGFilePutSoundAmount creates the track on its first
// valid call and says how many bytes are due, so it has to come before OGFilePutSound. Failed
// writes set writeError and do not stop later calls. OGFileClose finishes the output and frees the
// object, which must not be used afterwards.
constexpr const char* kAviError = "Error creating the output AVI file.";


}  // namespace

// Working state behind an OGFile. The FLIC, still and AVI fields serve one output type each; those
// of the other types keep their defaults.
struct OGFilePrivate {
  JexOFlic* flic = nullptr;
  std::vector<uint8_t> flic_rows;  // rows of the rounded width
  uint32_t flic_width = 0;
  imagedesc image{};
  bool image_made = false;
  std::string prefix, ext;  // still names: prefix + number + ext
  int digits = 0;
  int jpeg_quality = 100;
  std::unique_ptr<avi::Writer> avi;
  int video = -1, sound = -1;
  std::vector<uint8_t> bitmap;  // header, palette (8-bit), pixel rows bottom-up
  uint32_t row_size = 0, image_size = 0, colors = 0;
  // Counted in bytes: the clip's whole sound, what is still to be asked for, and what has been
  // handed over. sound_position counts sample frames instead.
  uint64_t sound_total = 0, sound_remaining = 0, sound_given = 0;
  uint32_t sound_calls = 0, preload = 0, sound_block = 0, bytes_per_second = 0;
  int64_t sound_position = 0;
  uint8_t sound_format[18] = {};
  bool sound_failed = false;
};

namespace {

// Works on a half-built object too, since image_made and flic tell what exists. Deleting priv also
// destroys the AVI writer.
void Free(OGFile* o) {
  if (!o) return;
  if (o->priv) {
    if (o->priv->image_made) freeimage(&o->priv->image);
    if (o->priv->flic) (void)JexOFlicClose(o->priv->flic);
    delete o->priv;
  }
  std::memset(o, 0, sizeof *o);
  AlignedFree(o);
}

// Frees o after reporting. A null text is for failures that need no report here, such as a refused
// overwrite that MayWrite has already announced.
OGFile* Fail(OGFile* o, const char* text) {
  if (text) MediaMessage(o->message, MEDIA_MSG_ERROR, "%s", text);
  Free(o);
  return nullptr;
}

bool MayWrite(OGFile* o, const char* name, uint32_t flags) {
  if ((flags & OGFILE_OVERWRITE) || overwrite(name, int32_t(flags & 1))) return true;
  if (o->message) (void)o->message(nullptr, MEDIA_MSG_REFUSED_OVERWRITE);
  return false;
}

std::string Upper(std::string s) {
  for (char& c : s) c = UpperAscii(c);
  return s;
}

bool CreateAvi(OGFile* o, const char* name, void* parent) {
  OGFilePrivate* p = o->priv;
  JexAVIInit();
  // The writer goes to a temporary file and replaces the old one only when complete.
  auto w = avi::Writer::Create(name);
  if (!w.ok()) return false;
  p->avi = std::move(*w);
  const uint32_t bits = o->depth;
  // Rows are padded to 4 bytes: a 24-bit row of 101 pixels has 303 bytes and takes 304. The limit
  // of 32767 on width and height keeps image_size within 32 bits.
  p->row_size = ((bits * o->width + 31) / 32) * 4;
  p->image_size = p->row_size * o->height;
  p->colors = bits == 8 ? 256 : 0;
  // Header, palette and pixels share one buffer, so its first 40 + colors * 4 bytes can be passed
  // to SetFormat as they are.
  p->bitmap.assign(40 + p->colors * 4 + uint64_t(p->image_size), 0);
  avi::BitmapHeader h;
  h.width = int32_t(o->width);
  h.height = int32_t(o->height);
  h.bit_count = uint16_t(bits);
  h.size_image = p->image_size;
  h.clr_used = p->colors;
  avi::StoreBitmapHeader(h, p->bitmap.data());
  avi::StreamInfo info;
  info.type = avi::kVideo;
  info.scale = o->rateDen;
  info.rate = o->rateNum;
  info.suggested_buffer_size = p->image_size;
  info.right = int16_t(o->width);
  info.bottom = int16_t(o->height);
  auto stream = p->avi->CreateStream(info);
  if (!stream.ok()) return false;
  p->video = *stream;
  if (!p->avi->SetFormat(p->video, 0, p->bitmap.data(), 40 + p->colors * 4).ok()) return false;
  avi::CodecChoice choice;
  if (!avi::ChooseCodec(reinterpret_cast<uintptr_t>(parent), &choice)) return false;
  if (choice.codec != avi::Codec::kUncompressed) (void)p->avi->SetCompression(p->video, choice);
  o->aviReady = 1;
  return true;
}

// Input row y (top first) converted into a bottom-up destination row.
void ConvertRow(const OGFile* o, const uint8_t* src, const uint8_t* palette, uint8_t* dst, uint32_t depth) {
  if (o->trueColor) {
    for (uint32_t x = 0; x < o->width; ++x) std::memcpy(dst + 3 * x, src + 4 * x, 3);
  } else if (depth == 24) {
    for (uint32_t x = 0; x < o->width; ++x) {
      const uint8_t* c = palette + 3 * src[x];
      dst[3 * x] = c[2];
      dst[3 * x + 1] = c[1];
      dst[3 * x + 2] = c[0];
    }
  } else {
    std::memcpy(dst, src, o->width);
  }
}

// Turns red, green, blue triples into the blue, green, red, zero quads that bitmap palettes use.
void PaletteQuads(const uint8_t* palette, uint8_t* quads) {
  for (int i = 0; i < 256; ++i) {
    quads[4 * i] = palette[3 * i + 2];
    quads[4 * i + 1] = palette[3 * i + 1];
    quads[4 * i + 2] = palette[3 * i];
    quads[4 * i + 3] = 0;
  }
}

// With digits 3, number 7 becomes 007; a number with more digits is written in full. No digits
// means a single still under the given name.
std::string StillName(const OGFilePrivate* p, uint32_t n) {
  if (!p->digits) return p->prefix + p->ext;
  char number[16];
  std::snprintf(number, sizeof number, "%0*u", p->digits, n);
  return p->prefix + number + p->ext;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void PutStill(OGFile* o, const uint8_t* pixels, const uint8_t* palette) {
  OGFilePrivate* p = o->priv;
  // Named before the count goes up, so stills are numbered from 0.
  const std::string name = StillName(p, o->framesWritten);
  o->framesWritten++;
  imagedesc& img = p->image;
  const uint32_t pixel_bytes = o->trueColor ? 4 : 1;
  for (uint32_t y = 0; y < o->height; ++y) {
    // The top input row goes to the last row of the buffer: with height 480, y 0 goes to row 479.
    // rowLength counts pixels, hence the factor pixel_bytes.
    uint8_t* dst = img.ibuff + uint64_t(o->height - 1 - y) * img.buffwidth;
    ConvertRow(o, pixels + uint64_t(y) * o->rowLength * pixel_bytes, palette, dst, o->depth);
  }
  if (o->depth == 8) {
    PaletteQuads(palette, img.palette);
    img.colors = 256;
  }
  img.imgtype = 0;
  JexVICInit();
  int32_t rc = 0;
  switch (o->type) {
    case OGFILE_TYPE_BMP: rc = KitWriteBmp(name.c_str(), &img, 0); break;
    case OGFILE_TYPE_JPEG: rc = KitWriteJpeg(name.c_str(), &img, p->jpeg_quality); break;
    case OGFILE_TYPE_TGA: rc = KitWriteTga(name.c_str(), &img, 1); break;
    case OGFILE_TYPE_TIFF: rc = KitWriteTiff(name.c_str(), &img, 1); break;
    case OGFILE_TYPE_PCX: rc = KitWritePcx(name.c_str(), &img); break;
    case OGFILE_TYPE_GIF: rc = KitWriteGif(name.c_str(), &img); break;
    case OGFILE_TYPE_PNG: rc = KitWritePng(name.c_str(), &img, 0); break;
    default: rc = -1;
  }
  if (rc != 0) o->writeError = 1;
  o->bytesWritten += jexfilesize(name.c_str());
  const std::string base = BaseName(name);
  // The count was raised above, so 1 means this was the first still; later ones turn the
  // description into a range.
  if (o->framesWritten == 1) {
    std::snprintf(o->firstStill, sizeof o->firstStill, "%s", base.c_str());
    std::snprintf(o->description, sizeof o->description, "%s", base.c_str());
  } else {
    std::snprintf(o->description, sizeof o->description, "%s to %s", o->firstStill, base.c_str());
  }
}

void PutFlic(OGFile* o, const uint8_t* pixels, const uint8_t* palette) {
  OGFilePrivate* p = o->priv;
  // The writer takes rows of the rounded width one after the other.
  for (uint32_t y = 0; y < o->height; ++y)
    std::memcpy(p->flic_rows.data() + uint64_t(y) * p->flic_width, pixels + uint64_t(y) * o->rowLength, o->width);
  (void)JexOFlicPutNext(p->flic, p->flic_rows.data(), palette);
  o->framesWritten++;
  if (p->flic->error) o->writeError = 1;
  if (p->flic->file) o->bytesWritten = JexFileSize(p->flic->file);
}

void PutAvi(OGFile* o, const uint8_t* pixels, const uint8_t* palette) {
  OGFilePrivate* p = o->priv;
  uint8_t* rows = p->bitmap.data() + 40 + p->colors * 4;
  const uint32_t pixel_bytes = o->trueColor ? 4 : 1;
  for (uint32_t y = 0; y < o->height; ++y)
    ConvertRow(o, pixels + uint64_t(y) * o->rowLength * pixel_bytes, palette,
               rows + uint64_t(o->height - 1 - y) * p->row_size, o->depth);
  if (o->depth == 8 && palette) PaletteQuads(palette, p->bitmap.data() + 40);
  // The format goes in again with each frame, so that a changed palette can take effect from this
  // frame on. If that fails the frame is dropped and framesWritten stays.
  if (!p->avi->SetFormat(p->video, o->framesWritten, p->bitmap.data(), 40 + 4 * p->colors).ok()) {
    o->writeError = 1;
    return;
  }
  const int64_t frame = o->framesWritten++;
  int64_t written = 0;
  if (!p->avi->Write(p->video, frame, 1, rows, p->image_size, avi::kKeyFrame, &written).ok()) o->writeError = 1;
  o->bytesWritten += uint64_t(written);
}

}  // namespace

extern "C" {

JEX_API OGFile* OGFileCreate(void* parent, const char* name, uint32_t frame_count, uint32_t rate_num,
                             uint32_t rate_den, uint32_t width, uint32_t height, uint32_t row_length,
                             MediaMessageFn message, uint32_t flags, uint32_t input_depth) {
  auto* o = static_cast<OGFile*>(AlignedAlloc(sizeof(OGFile)));
  if (!o) return nullptr;
  std::memset(o, 0, sizeof *o);
  o->message = message;
  o->priv = new (std::nothrow) OGFilePrivate;
  if (!o->priv) return Fail(o, nullptr);
  OGFilePrivate* p = o->priv;
  // With bit 0 of flags set the text is null, so Fail reports nothing for an unsupported request.
  const char* unsupported = (flags & 1) ? nullptr : "Unsupported output file type or color depth.";
  if (!name || !rate_num || !rate_den || !width || !height || width > 32767 || height > 32767 ||
      row_length < width)
    return Fail(o, unsupported);
  if (std::strlen(name) >= sizeof o->name) return Fail(o, unsupported);
  o->width = width;
  o->height = height;
  o->frameCount = frame_count;
  o->rateNum = rate_num;
  o->rateDen = rate_den;
  o->rowLength = row_length;
  std::snprintf(o->name, sizeof o->name, "%s", name);
  const char* dot = HasExtension(name);
  const std::string ext_as_written = dot ? dot : "";
  const std::string ext = Upper(ext_as_written);
  // Any of the low three bits set means one byte per pixel with a palette; otherwise pixels have
  // four bytes.
  const bool eight = (input_depth & 7) != 0;
  o->trueColor = eight ? 0 : 1;
  o->depth = eight ? 8 : 24;

  // A name without extension means FLIC for 8-bit input only; with true colour it matches no kind
  // further down and is refused, so dot is not null where the prefix is cut.
  if (eight && (ext.empty() || ext == ".FLC")) {
    o->type = OGFILE_TYPE_FLIC;
    // The FLIC writer gives a bare name the extension: the question is about the file written.
    const std::string written = ext.empty() ? std::string(name) + ".flc" : std::string(name);
    if (!MayWrite(o, written.c_str(), flags)) return Fail(o, nullptr);
    // Rounded up to a multiple of 4: 321 becomes 324.
    p->flic_width = (width + 3) & 0xFFFCu;
    // Frame time in units of 1/100000 second, negated: 30 frames a second give -3333. The 64-bit
    // constant keeps the product from overflowing.
    p->flic = JexOFlicCreate(written.c_str(), p->flic_width, height, -int32_t(100000ull * rate_den / rate_num));
    if (!p->flic) return Fail(o, "Error creating the output flic.");
    p->flic_rows.assign(uint64_t(p->flic_width) * height, 0);
    std::snprintf(o->description, sizeof o->description, "%s", written.c_str());
    return o;
  }
  if (ext == ".AVI") {
    o->type = OGFILE_TYPE_AVI;
    if (!MayWrite(o, name, flags)) return Fail(o, nullptr);
    if (!CreateAvi(o, name, parent)) return Fail(o, kAviError);
    std::snprintf(o->description, sizeof o->description, "%s", name);
    return o;
  }
  struct Kind {
    const char* ext;
    OGFileType type;
    bool eight_only;
  };
  static constexpr Kind kKinds[] = {
      {".BMP", OGFILE_TYPE_BMP, false}, {".JPG", OGFILE_TYPE_JPEG, false}, {".PNG", OGFILE_TYPE_PNG, false},
      {".TGA", OGFILE_TYPE_TGA, false}, {".TIF", OGFILE_TYPE_TIFF, false}, {".PCX", OGFILE_TYPE_PCX, true},
      {".GIF", OGFILE_TYPE_GIF, true},
  };
  const Kind* kind = nullptr;
  for (const Kind& k : kKinds)
    if (ext == k.ext && (eight || !k.eight_only)) kind = &k;
  if (!kind) return Fail(o, unsupported);
  o->type = kind->type;
  // TGA is written at 24 bits; JPEG of 8-bit input is expanded through the palette.
  if (o->type == OGFILE_TYPE_TGA || o->type == OGFILE_TYPE_JPEG) o->depth = 24;
  if (o->type == OGFILE_TYPE_JPEG)
    p->jpeg_quality = std::clamp(jex::GetProfileInt("Jex Video Tools", "JPEGLevel", 100), 1, 100);
  p->prefix = std::string(name, size_t(dot - name));
  p->ext = ext_as_written;
  // The width is that of frame_count itself, so 100 frames run from 000 to 099 and sort by name; a
  // count of 0 or 1 gives no number.
  p->digits = frame_count >= 10000 ? 5 : frame_count >= 1000 ? 4 : frame_count >= 100 ? 3
              : frame_count >= 10  ? 2 : frame_count >= 2 ? 1 : 0;
  // The question covers the first still only, and needs prefix, ext and digits to be set.
  if (!MayWrite(o, StillName(p, 0).c_str(), flags)) return Fail(o, nullptr);
  if (allocimage(&p->image, int32_t(width), int32_t(height), int32_t(o->depth)) != 0) return Fail(o, "Out of memory.");
  // Set only after success, so that Free does not release an image that was never allocated.
  p->image_made = true;
  return o;
}

JEX_API void OGFilePut(OGFile* o, const uint8_t* pixels, const uint8_t* palette) {
  if (!o || !pixels) return;
  // Stills and AVI frames need the palette for 8-bit input, so without one the frame is dropped;
  // for FLIC a null palette is passed on to the writer.
  if (!o->trueColor && !palette && o->type != OGFILE_TYPE_FLIC) {
    o->writeError = 1;
    return;
  }
  if (o->type == OGFILE_TYPE_FLIC) PutFlic(o, pixels, palette);
  else if (o->type == OGFILE_TYPE_AVI) PutAvi(o, pixels, palette);
  else PutStill(o, pixels, palette);
}

JEX_API uint32_t OGFilePutSoundAmount(OGFile* o, uint32_t rate, uint32_t bits, uint32_t channels) {
  if (!o || o->type != OGFILE_TYPE_AVI) return 0;
  OGFilePrivate* p = o->priv;
  if (p->sound_failed) return 0;
  // The format given when the track is made holds for the whole file; later calls use the stored
  // values and ignore their own. A failed attempt is final and reported once.
  if (p->sound < 0) {
    const uint32_t block = bits * channels / 8;
    if (!rate || (bits != 8 && bits != 16) || (channels != 1 && channels != 2)) {
      p->sound_failed = true;
      MediaMessage(o->message, MEDIA_MSG_ERROR, "Error creating the output sound track.");
      return 0;
    }
    avi::StreamInfo info;
    info.type = avi::kAudio;
    info.scale = block;
    info.rate = rate * block;
    info.sample_size = block;
    // Three quarters of a second, rounded up to a multiple of 4: 44100 gives 33075 and then 33076
    // sample frames.
    info.initial_frames = (rate * 3 / 4 + 3) & ~3u;
    auto stream = p->avi->CreateStream(info);
    if (!stream.ok()) {
      p->sound_failed = true;
      MediaMessage(o->message, MEDIA_MSG_ERROR, "Error creating the output sound track.");
      return 0;
    }
    p->sound = *stream;
    p->sound_block = block;
    p->preload = info.initial_frames * block;
    p->bytes_per_second = (bits / 8) * rate * channels;
    avi::SoundFormat f;
    f.channels = uint16_t(channels);
    f.samples_per_sec = rate;
    f.avg_bytes_per_sec = p->bytes_per_second;
    f.block_align = uint16_t(block);
    f.bits_per_sample = uint16_t(bits);
    avi::StoreSoundFormat(f, p->sound_format);  // the 18th and 19th bytes (extra size) stay 0
    // Multiplied before dividing to keep precision: 300 frames at 30/1 and 176400 bytes a second
    // are 1764000 bytes.
    p->sound_total = uint64_t(o->frameCount) * o->rateDen * p->bytes_per_second / o->rateNum;
    p->sound_total -= p->sound_total % block;
    p->sound_remaining = p->sound_total;
  }
  // What the video time so far needs plus the preload, less what was given. At 44100 Hz, 16-bit
  // stereo and 30 frames a second the first call asks for 132304 bytes and the next, once
  // OGFilePutSound has taken them, for 5880. The value can fall below zero, hence the signed
  // arithmetic.
  const int64_t due = int64_t(uint64_t(p->bytes_per_second) * p->sound_calls * o->rateDen / o->rateNum) +
                      int64_t(p->preload) - int64_t(p->sound_given);
  // Whole sample frames only: a caller that reads exactly this much keeps its frames aligned,
  // and what is left over is asked for with the next call.
  if (due < int64_t(p->sound_block)) return 0;
  return uint32_t(std::min<uint64_t>(uint64_t(due) - uint64_t(due) % p->sound_block, p->sound_remaining));
}

JEX_API uint32_t OGFilePutSound(OGFile* o, const void* data, uint32_t bytes) {
  if (!o || o->type != OGFILE_TYPE_AVI || !o->priv || o->priv->sound < 0 || !data) return 0;
  OGFilePrivate* p = o->priv;
  // Rounded down to whole sample frames, so callers should pass multiples of sound_block.
  const int64_t samples = bytes / p->sound_block;
  int64_t written = 0;
  if (!p->avi->SetFormat(p->sound, p->sound_position, p->sound_format, 18).ok()) {
    o->writeError = 1;
  } else if (samples > 0) {
    if (!p->avi->Write(p->sound, p->sound_position, samples, data, size_t(samples) * p->sound_block, 0, &written).ok())
      o->writeError = 1;
    o->bytesWritten += uint64_t(written);
  }
  p->sound_position += samples;
  p->sound_given += bytes;
  p->sound_remaining -= std::min<uint64_t>(bytes, p->sound_remaining);
  // OGFilePutSoundAmount takes this count as the number of video frames gone by, so its schedule
  // expects one call per frame.
  p->sound_calls++;
  return uint32_t(written);
}

JEX_API uint64_t OGFileClose(OGFile* o) {
  if (!o) return 0;
  OGFilePrivate* p = o->priv;
  uint64_t size = 0;
  if (o->type == OGFILE_TYPE_FLIC) {
    size = JexOFlicClose(p->flic);
    // Cleared so that Free does not close it a second time.
    p->flic = nullptr;
  } else if (o->type == OGFILE_TYPE_AVI) {
    // The size is read after Close, when the finished file is in place under its name.
    if (p->avi && p->avi->Close().ok()) size = jexfilesize(o->name);
    else o->writeError = 1;
    p->avi.reset();
  } else {
    size = o->bytesWritten;
  }
  Free(o);
  return size;
}

}  // extern "C"
