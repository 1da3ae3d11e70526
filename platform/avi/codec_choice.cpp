// The codec dialog's hook and the last choice, which the profile keeps between files.
#include <strings.h>

#include <algorithm>

#include "platform/avi/avi.h"
#include "platform/installed_function.h"
#include "platform/profile.h"

namespace jex::avi {

namespace {

constexpr const char* kSection = "Jex Video Tools";
constexpr const char* kCodecKey = "AVICodec";
constexpr const char* kQualityKey = "AVIQuality";
constexpr const char* kMjpgName = "MJPG";
constexpr const char* kUncompressedName = "none";
// The dialog first offers the options' quality of 9999 in 10000.
constexpr int kFirstQuality = 100;

InstalledFunction<CodecChooser>& Chooser() {
  static InstalledFunction<CodecChooser> chooser;
  return chooser;
}

CodecChoice LastChoice() {
  CodecChoice c;
  const std::string codec = GetProfileString(kSection, kCodecKey, kUncompressedName);
  c.codec = strcasecmp(codec.c_str(), kMjpgName) == 0 ? Codec::kMjpeg : Codec::kUncompressed;
  c.quality = std::clamp(GetProfileInt(kSection, kQualityKey, kFirstQuality), 1, 100);
  return c;
}

void KeepChoice(const CodecChoice& c) {
  // An unwritable profile only loses the memory of this choice.
  (void)WriteProfileString(kSection, kCodecKey, c.codec == Codec::kMjpeg ? kMjpgName : kUncompressedName);
  (void)WriteProfileInt(kSection, kQualityKey, c.quality);
}

}  // namespace

void SetCodecChooser(CodecChooser chooser) { Chooser().Set(std::move(chooser)); }

bool ChooseCodec(uint64_t owner, CodecChoice* choice) {
  const CodecChooser c = Chooser().Get();
  *choice = LastChoice();
  if (!c) return true;
  CodecChoice asked = *choice;
  switch (c(owner, &asked)) {
    case ChooserAnswer::kCancelled: return false;
    case ChooserAnswer::kNoDisplay: return true;
    case ChooserAnswer::kChosen: break;
  }
  asked.quality = std::clamp(asked.quality, 1, 100);
  *choice = asked;
  KeepChoice(asked);
  return true;
}

}  // namespace jex::avi
