// The reader table in detection order.
#include <atomic>

#include "media/gfile_internal.h"
#include "media/readers.h"

namespace jex::media {
namespace {

constexpr const GFileReader* kTable[] = {
    &kListReader,       // ".LST" list files
    &kWaveGate,         // RIFF WAVE goes straight to the sound-only reader
    &kFlicReader,       &kFlimberReader, &kVornReader, &kExeReader, &kRlaReader,
    &kBmpReader,        &kPcxReader,     &kTgaReader,  &kGifReader,
    &kJpegNameGate,     // ".jpg" / ".jpeg" names skip DirectShow and AVI
    &kDirectShowReader, &kAviReader,     &kTiffReader, &kJpegReader, &kQuickTimeReader, &kPngReader,
    &kSoundOnlyReader,  &kRawReader,
};

std::atomic<const GFileReader* const*> g_table{kTable};
std::atomic<size_t> g_table_size{std::size(kTable)};

}  // namespace

std::span<const GFileReader* const> ReaderTable() { return {g_table.load(), g_table_size.load()}; }

const GFileReader* FindReader(uint32_t type) {
  for (const GFileReader* r : ReaderTable())
    if (r->type == type) return r;
  return nullptr;
}

ScopedReaderTable::ScopedReaderTable(std::span<const GFileReader* const> table) : saved_(ReaderTable()) {
  g_table = table.data();
  g_table_size = table.size();
}

ScopedReaderTable::~ScopedReaderTable() {
  g_table = saved_.data();
  g_table_size = saved_.size();
}

}  // namespace jex::media
