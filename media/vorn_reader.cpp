// The Vorn reader, and the reader of a player with a movie appended to it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/alloc.h"
#include "core/switches.h"
#include "media/readers.h"
#include "media/vorn_input.h"
#include "platform/file_util.h"
#include "platform/option_block.h"
#include "vorn/playback/frame_loop.h"
#include "vorn/playback/movie.h"

namespace jex::media {
namespace {

constexpr uint32_t kOpenFlags = MOVIE_OPEN_NO_BACKGROUND_READ | MOVIE_OPEN_DECODE_ALPHA | MOVIE_OPEN_TRACK_LIST;
constexpr uint32_t kPixelType32Alpha = 5;
constexpr uint32_t kCopyFullFrame = 0x80000000;

// No sound track is opened: the media layer reads tracks itself (MovieTrackOpen).
Movie* OpenMovie(const void* source, uint32_t flags) {
  // PendingTrackIds is shared state that outlives this call, so it is emptied before MovieOpen
  // runs.
  PendingTrackIds.count = 0;
  return MovieOpen(source, flags);
}

void FillFromMovie(GFile* g, Movie* m) {
  g->movie = m;
  g->type = GFILE_TYPE_VORN;
  std::snprintf(g->typeName, sizeof g->typeName, "Vorn");
  g->hasAlpha = (m->flags & MOVIE_OPEN_DECODE_ALPHA) ? 1 : 0;
  g->sourceFrameCount = m->frames;
  g->sourceRateNum = m->rate_num;
  g->sourceRateDen = m->rate_den;
  g->sourceWidth = m->width;
  g->sourceHeight = m->height;
  g->readerDepth = 32;
  g->hasSound = m->tracks ? 1 : 0;
  // At most seven tracks are copied, while hasSound is set from the movie's full count.
  for (uint32_t i = 0; i < std::min<uint32_t>(m->tracks, 7); ++i) {
    g->trackFormats[i] = m->track_format[i];
    g->trackIds[i] = m->track_id[i];
  }
  // The buffer holds nothing of this movie yet, so the first VornRead has to copy the whole
  // picture. VornSkip and VornReset set the flag again for the same reason.
  g->priv->vorn_full_copy = true;
}

DetectResult VornOpen(GFile* g, const std::string& name, const GFileOpenArgs&) {
  std::string n = name;
  if (HasExtension(n) == std::string::npos) n += ".vrn";
  // Tested after the extension is added, so that the strcpy below has room for the name and its
  // terminator.
  if (n.size() >= GFILE_NAME_SIZE) return {Detect::kRefused};
  // Opened here as a regular file, so that a FIFO or a device never blocks the open; the
  // movie reads through the descriptor, which the GFile keeps until it closes.
  int fd = OpenRegularFile(n, O_RDONLY);
  if (fd < 0) return {Detect::kRefused};
  Movie* m = OpenMovie(&fd, kOpenFlags | MOVIE_OPEN_WIN32_HANDLE);
  if (!m) {
    ::close(fd);
    return {Detect::kRefused};
  }
  // From here on VornClose closes the descriptor; the failure path above has to do it itself.
  g->priv->movie_fd = fd;
  std::strcpy(g->name, n.c_str());
  FillFromMovie(g, m);
  return {Detect::kAccepted};
}

ReadResult VornRead(GFile* g) {
  Movie* m = g->movie;
  if (!GFileEnsureFrame(g, &g->movieBuffer, uint64_t{g->sourceWidth} * g->sourceHeight * 4))
    return ReadResult::kNoPicture;
  g->frameBase = g->movieBuffer;
  g->sourcePitch = int32_t(g->sourceWidth * 4);
  g->frameDepth = 32;
  GFileSetCopySource(g);
  const bool failed = MovieDecodeFrame(m) != 0;
  // A failed decode copies nothing and leaves vorn_full_copy as it was, so a pending whole copy is
  // still due at the next read.
  if (!failed) {
    uint32_t flags = kPixelType32Alpha;  // the alpha plane, when there is one, fills the top byte
    if (g->priv->vorn_full_copy) flags |= kCopyFullFrame;
    (void)MovieCopyWholeFrame(m, g->movieBuffer, int32_t(g->sourceWidth * 4), int32_t(g->sourceHeight), 0, 0,
                              flags);
    g->priv->vorn_full_copy = false;
  }
  // Taken before MovieAdvance, while the movie still stands on the frame just read. The advance
  // follows a failed decode too, so a damaged frame does not hold the reader in place.
  g->frameBytes = m->frame_size;
  MovieAdvance(m);
  return failed ? ReadResult::kMalformed : ReadResult::kOk;
}

ReadResult VornSkip(GFile* g) {
  // The frame is decoded although nobody wants its picture, because frames after it may build on
  // it. It is not copied, so movieBuffer falls behind and the next read must copy everything.
  const bool failed = MovieDecodeFrame(g->movie) != 0;
  MovieAdvance(g->movie);
  g->priv->vorn_full_copy = true;
  return failed ? ReadResult::kMalformed : ReadResult::kOk;
}

void VornReset(GFile* g) {
  MovieSeek(g->movie, 1, MOVIE_SEEK_KEY);
  g->priv->vorn_full_copy = true;
}

void VornClose(GFile* g) {
  // The movie reads through the descriptor, so it is closed first. A movie opened by ExeOpen has
  // its descriptor in exeHandle, which this function leaves alone.
  MovieClose(g->movie);
  g->movie = nullptr;
  if (g->priv->movie_fd >= 0) ::close(g->priv->movie_fd);
  g->priv->movie_fd = -1;
  AlignedFree(g->movieBuffer);
  g->movieBuffer = nullptr;
}

// A player with a movie appended (recognised by content, whatever the name).
DetectResult ExeOpen(GFile* g, const std::string& name, const GFileOpenArgs&) {
  if (!IsRegularFile(name)) return {Detect::kRefused};
  Result<EmbeddedMovie> found = FindEmbeddedMovie(name);
  // exeOffset has 32 bits, so a movie starting beyond that range is refused rather than cut short.
  if (!found.ok() || found->movie_offset > 0xFFFFFFFFu) return {Detect::kRefused};
  int fd = OpenRegularFile(name, O_RDONLY);
  if (fd < 0) return {Detect::kRefused};
  if (::lseek(fd, off_t(found->movie_offset), SEEK_SET) < 0) {
    ::close(fd);
    return {Detect::kRefused};
  }
  g->exeHandle = fd;
  g->exeOffset = uint32_t(found->movie_offset);
  // Both formats are tried at the same offset through the same descriptor. The first attempt may
  // have moved the file position, hence the second lseek before OpenMovie.
  if (OpenFlimberHandle(g, fd)) return {Detect::kAccepted};
  Movie* m = nullptr;
  if (::lseek(fd, off_t(found->movie_offset), SEEK_SET) >= 0)
    m = OpenMovie(&fd, kOpenFlags | MOVIE_OPEN_WIN32_HANDLE | MOVIE_OPEN_SKIP_PREFILL);
  if (!m) {
    ::close(fd);
    g->exeHandle = -1;
    g->exeOffset = 0;
    return {Detect::kRefused};
  }
  FillFromMovie(g, m);
  // kExeReader has no read, skip, reset or close function, so the file is handed to the Vorn
  // reader for everything after the open.
  g->priv->reader = &kVornReader;
  return {Detect::kAccepted};
}

}  // namespace

const GFileReader kVornReader{"Vorn",
                              GFILE_TYPE_VORN,
                              VornOpen,
                              VornRead,
                              VornSkip,
                              VornReset,
                              VornClose,
                              "Crashed while reading this Vorn file (possibly corrupted)!!\n\nThe Jex Video Tools "
                              "will attempt to work around the crash.",
                              false};
const GFileReader kExeReader{"Player with a movie", 0, ExeOpen, nullptr, nullptr, nullptr, nullptr, nullptr, false};

}  // namespace jex::media
