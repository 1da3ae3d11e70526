// RIFF AVI files: a reader and a writer for uncompressed 1/4/8/16/24/32-bit video (with
// palette changes), Motion JPEG and PCM sound, indexed by idx1 and, past the first RIFF
// segment, by OpenDML indexes. Streams are addressed by number; positions are sample numbers
// (one frame of video, one block of sound) as the stream header counts them, from its `start`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/status.h"

namespace jex::avi {

constexpr uint32_t Fourcc(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}
constexpr uint32_t kVideo = Fourcc('v', 'i', 'd', 's');
constexpr uint32_t kAudio = Fourcc('a', 'u', 'd', 's');
constexpr uint32_t kMjpg = Fourcc('M', 'J', 'P', 'G');
constexpr uint32_t kDib = Fourcc('D', 'I', 'B', ' ');

// Sample flag of Write: the sample is a key frame.
constexpr uint32_t kKeyFrame = 0x10;

// The stream header ('strh'), field for field.
struct StreamInfo {
  uint32_t type = 0;     // kVideo or kAudio
  uint32_t handler = 0;  // codec four-character code, 0 or kDib for uncompressed
  uint32_t flags = 0;
  uint16_t priority = 0;
  uint16_t language = 0;
  uint32_t initial_frames = 0;
  uint32_t scale = 0;  // rate / scale = samples per second
  uint32_t rate = 0;
  uint32_t start = 0;   // first sample
  uint32_t length = 0;  // samples
  uint32_t suggested_buffer_size = 0;
  uint32_t quality = 0;
  uint32_t sample_size = 0;  // bytes per sample, 0 when samples vary (video)
  int16_t left = 0, top = 0, right = 0, bottom = 0;  // frame rectangle
};

// The file's main header ('avih'): rate / scale is 10^6 / microseconds per frame.
struct FileInfo {
  uint32_t width = 0, height = 0;
  uint32_t scale = 0, rate = 0;
  uint32_t length = 0;  // frames of the first RIFF segment as the header states them
  uint32_t streams = 0;
  uint64_t file_size = 0;
};

// The 40-byte bitmap header of a video format; a palette of BGRA quads follows it.
struct BitmapHeader {
  uint32_t size = 40;
  int32_t width = 0, height = 0;  // positive height: rows stored bottom-up
  uint16_t planes = 1, bit_count = 0;
  uint32_t compression = 0, size_image = 0;
  int32_t x_pels_per_meter = 0, y_pels_per_meter = 0;
  uint32_t clr_used = 0, clr_important = 0;
};
// The 16-byte PCM sound format (WAVEFORMAT + bits per sample).
struct SoundFormat {
  uint16_t format_tag = 1, channels = 0;
  uint32_t samples_per_sec = 0, avg_bytes_per_sec = 0;
  uint16_t block_align = 0, bits_per_sample = 0;
};

BitmapHeader ParseBitmapHeader(const uint8_t* p);
void StoreBitmapHeader(const BitmapHeader& h, uint8_t* p);
SoundFormat ParseSoundFormat(const uint8_t* p);
void StoreSoundFormat(const SoundFormat& f, uint8_t* p);

class Reader {
 public:
  // Opens and indexes a file; refuses anything that is not a readable AVI.
  static Result<std::unique_ptr<Reader>> Open(const std::string& name);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  const FileInfo& file_info() const { return file_; }
  int stream_count() const { return int(streams_.size()); }
  // The stream number of the n-th stream of a type (0 = first), or -1.
  int FindStream(uint32_t type, int n) const;
  // Header of a stream; its length counts what the index holds.
  const StreamInfo& info(int stream) const;
  // The stream's format in force at a sample: for palettized video, with the palette changes
  // up to that frame applied. Empty for a bad stream number.
  std::vector<uint8_t> ReadFormat(int stream, int64_t pos) const;
  // Reads whole samples from `pos` on, at most `samples` and at most `capacity` bytes, into
  // `dest`; with a null `dest` only counts what would be read. Past the end reads nothing.
  Status Read(int stream, int64_t pos, int64_t samples, void* dest, int64_t capacity,
              int64_t* bytes, int64_t* samples_read) const;
  // The video frame at `pos` as a bottom-up bitmap: header, palette (8 bits or fewer), pixels.
  // 1- and 4-bit frames come as 8-bit, 16-bit bit-field and Motion JPEG frames as 24-bit.
  // A frame with no data repeats the frame before it. Valid until the next call.
  Result<const std::vector<uint8_t>*> GetFrame(int stream, int64_t pos);

  struct Chunk {
    uint64_t offset;  // of the data
    uint32_t size;
    bool key;
  };
  struct PaletteChange {
    int64_t frame;  // takes effect from this frame on
    std::vector<uint8_t> data;
  };
  struct Stream {
    StreamInfo info;
    std::vector<uint8_t> format;
    std::vector<Chunk> chunks;
    std::vector<uint64_t> sample_at;  // sound: first sample of each chunk, then the total
    std::vector<PaletteChange> palette_changes;
  };

 private:
  Reader() = default;
  Status Parse();
  Status ReadData(uint64_t offset, void* dest, size_t n) const;

  Status ReadIdx1(uint64_t at, uint32_t size, uint64_t movi);
  Status ReadOpenDml(int stream, const std::vector<uint8_t>& indx);
  void Scan(uint64_t from, uint64_t to, int depth, bool palettes_only);
  Status Decode(int stream, size_t chunk);

  int fd_ = -1;
  void* jpeg_ = nullptr;
  FileInfo file_;
  std::vector<Stream> streams_;
  std::vector<std::pair<uint64_t, uint64_t>> movis_;  // data range of each movi list
  std::vector<uint8_t> frame_, packed_;
};

// What the codec chooser offers: frames stored as they are, or as Motion JPEG.
enum class Codec { kUncompressed, kMjpeg };
struct CodecChoice {
  Codec codec = Codec::kUncompressed;
  int quality = 90;  // 1 to 100, Motion JPEG only
};

// The codec dialog: shown owned by `owner` (a window number, 0 for none) with `choice` as
// it stands, which it changes only when the user confirms. kNoDisplay when it cannot be shown.
enum class ChooserAnswer { kChosen, kCancelled, kNoDisplay };
using CodecChooser = std::function<ChooserAnswer(uint64_t owner, CodecChoice* choice)>;
// Installs the dialog (an empty one removes it).
void SetCodecChooser(CodecChooser chooser);

// The codec for a new file. The last choice, kept in the profile, is offered in the dialog,
// which keeps the new one there; without a dialog or a display the last choice is used
// unasked (uncompressed at first). False when the user cancelled.
bool ChooseCodec(uint64_t owner, CodecChoice* choice);

class Writer {
 public:
  // Writes to a new temporary file beside `name`; Close moves it over `name`.
  static Result<std::unique_ptr<Writer>> Create(const std::string& name);
  // Without a successful Close the temporary file is removed and `name` stays as it was.
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Adds a stream; all streams exist before the first Write. Returns its number.
  Result<int> CreateStream(const StreamInfo& info);
  // Frames written to a video stream from now on are compressed as chosen (24-bit result).
  Status SetCompression(int stream, const CodecChoice& choice);
  // Sets the stream's format. For palettized video after frames were written, only the palette
  // may change: the change is stored before frame `pos`.
  Status SetFormat(int stream, int64_t pos, const void* format, size_t bytes);
  // Appends `samples` samples (one frame for video) as one chunk; `pos` must be the stream's
  // next sample. Video data is a bottom-up bitmap in the stream's format.
  Status Write(int stream, int64_t pos, int64_t samples, const void* data, size_t bytes,
               uint32_t flags, int64_t* written);
  // Completes the indexes and headers, syncs and moves the file into place.
  Status Close();

  // Bytes after which a new RIFF segment begins (OpenDML); tests lower it.
  void set_segment_limit(uint64_t bytes) { segment_limit_ = bytes; }
  uint64_t bytes_written() const { return end_; }

  struct Entry {
    uint32_t id;
    uint32_t flags;
    uint64_t offset;  // of the chunk header
    uint32_t size;
  };
  struct Stream {
    StreamInfo info;
    std::vector<uint8_t> format;  // in force for the next frame
    std::vector<uint8_t> stored;  // in the header: the format of the first frame
    CodecChoice compression;
    bool compressed = false;
    uint32_t reserve = 0;  // bytes kept for the format in the header
    int64_t next = 0;      // next sample
    uint32_t max_chunk = 0;
    std::vector<std::vector<Entry>> segments;  // data chunks per RIFF segment
    std::vector<std::pair<uint64_t, uint32_t>> super;  // ix chunk offset and size
    std::vector<uint32_t> durations;
  };

 private:
  Writer() = default;
  Status Append(const void* p, size_t n);
  Status Flush();
  Status PutAt(uint64_t at, const void* p, size_t n);
  Status Begin();
  Status WriteChunk(int stream, uint32_t id, const void* data, size_t n, uint32_t flags);
  Status Fail();
  std::vector<uint8_t> StoredFormat(const Stream& s) const;
  Status EndSegment();
  Status FinishSegment();
  Status StartSegment();
  std::vector<uint8_t> Header(bool open_dml) const;

  int fd_ = -1;
  void* jpeg_ = nullptr;
  std::string name_, temp_;
  std::vector<uint8_t> buf_;  // appended bytes not yet written, from buf_start_
  uint64_t buf_start_ = 0;
  std::vector<Stream> streams_;
  std::vector<Entry> idx1_;
  bool begun_ = false, failed_ = false;
  uint64_t header_size_ = 0;
  uint64_t end_ = 0;
  uint64_t riff_start_ = 0, movi_list_ = 0;  // of the current segment's RIFF and movi list
  uint32_t first_riff_size_ = 0, first_movi_size_ = 0;
  int segment_ = 0;
  uint64_t segment_limit_ = uint64_t(1) << 30;
  std::vector<uint8_t> scratch_;
};

}  // namespace jex::avi
