// label: flimber
// The input is a Flimber file, opened from a descriptor: every frame is parsed, its video
// decoded into a buffer of exactly the picture's size and every sound track read into exactly
// the room it reports; then a seek.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "flimber/flimber_audio.h"
#include "flimber/flimber_reader.h"
#include "flimber/flimber_video.h"
#include "platform/file_util.h"

namespace {

void DecodeCurrent(FlimbReader* r) {
  (void)FlimbDecodeFrame(r);
  for (uint32_t k = 0; k < kFlimbTrackCount; ++k) {
    uint64_t room = FlimbTrackAudioRoom(r, FlimbTrackBit(k));
    CHECK(room <= kFlimbMaxChunkAudio);
    if (room > (1u << 20)) room = 1u << 20;  // a smaller room than asked is kept to as well
    std::vector<uint8_t> pcm(room);
    const uint32_t n = FlimbReadTrackAudio(FlimbTrackBit(k), r, pcm.data(), room);
    CHECK(n <= room);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("flimber", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (jex::WriteFull(fd, data, size) != size || ::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return 0;
  }
  auto opened = FlimbOpen(FlimbSource::Handle(fd));
  if (!opened) {
    ::close(fd);
    return 0;
  }
  FlimbReader* r = *opened;
  const uint64_t w = r->header.width, h = r->header.height;
  // A frame can be coded in no bits at all, so the file's size cannot bound its picture: the
  // caller does, as GFile does (32768 a side, 2^27 pixels).
  if (w > 32768 || h > 32768 || w * h > (uint64_t{1} << 27)) {
    FlimbClose(r);
    ::close(fd);
    return 0;
  }
  std::vector<uint8_t> picture(w * h);
  const jex::Status s = FlimbSetOutputBuffer(r, 0, 0, uint32_t(w), picture.data(), picture.size());
  CHECK(s.ok() || w * h == 0);
  const uint64_t steps = r->entryCount * 2 + 2 < 48 ? r->entryCount * 2 + 2 : 48;
  for (uint64_t i = 0; i < steps; ++i) {
    DecodeCurrent(r);
    FlimbAdvance(r);
  }
  r->currentFrame = uint32_t(r->entryCount / 2);
  (void)FlimbGotoFrame(r);
  FlimbParseFrame(r);
  DecodeCurrent(r);
  FlimbClose(r);
  ::close(fd);
  return 0;
}
