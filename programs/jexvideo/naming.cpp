/*
 * Handles file names as plain byte strings: it splits a selection into names, swaps extensions,
 * builds output names and finds numbered sequences. The extension and output-name code works on
 * the part after the last "/", so a dot in a folder is not taken for an extension. The two
 * sequence searches never touch the disk themselves; they ask the caller's ExistsFn about one
 * neighbouring number after another. What they return is a template with "?" for digits plus
 * "*first-last", and MakeOutputName cuts that form back to an ordinary file name.
 */
#include "programs/jexvideo/naming.h"

#include <algorithm>

#include "programs/jexvideo/util_text.h"

namespace jexvideo {

namespace {

// Indexed by OutputKind, so the rows must stay in the order of that enum; a row out of place would
// give a Save dialog the wrong extension and filter.
constexpr OutputKindInfo kKinds[kOutputKindCount] = {
    {"vrn", "Vorn Video files (*.vrn)", "*.vrn"},
    {"flm", "Flimber Video files (*.flm)", "*.flm"},
    {"lst", "List files (*.lst)", "*.lst;*.list"},
    {"avi", "AVI files (*.avi)", "*.avi"},
    {"wav", "WAV files (*.wav)", "*.wav"},
    {"flc", "FLC files (*.flc)", "*.flc"},
    {"bmp", "BMP files (*.bmp)", "*.bmp"},
    {"gif", "GIF files (*.gif)", "*.gif"},
    {"jpg", "JPG files (*.jpg)", "*.jpg"},
    {"tga", "TGA files (*.tga)", "*.tga"},
    {"tif", "TIFF files (*.tif*)", "*.tif;*.tiff"},
    {"pcx", "PCX files (*.pcx)", "*.pcx"},
    {"png", "PNG files (*.png)", "*.png"},
    {"exe", "EXE files (*.exe)", "*.exe"},
    {"scr", "Screen savers (*.scr)", "*.scr"},
};

// Sequence numbers are printed and probed as 64-bit values: at most 18 digits.
constexpr size_t kMaxDigits = 18;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

// Stops at one character, so the root folder "/" stays "/" instead of becoming empty.
std::string WithoutTrailingSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

const OutputKindInfo& OutputKindAt(int kind) {
  // A kind outside the table falls back to the first row, so the reference is valid for any int.
  return kKinds[(kind >= 0 && kind < kOutputKindCount) ? kind : 0];
}

size_t FilePartStart(std::string_view name) {
  const size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

size_t FindExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  // A dot before the file part belongs to a folder: "a.b/clip" has no extension and yields its
  // full length, which lets callers resize to the result without a special case.
  if (dot == std::string_view::npos || dot < FilePartStart(name)) return name.size();
  return dot;
}

void SetExtension(std::string& name, std::string_view extension) {
  name.resize(FindExtension(name));
  name += '.';
  name += extension;
}

std::string StripCurrentFolder(const std::string& name, const std::string& folder) {
  const size_t start = FilePartStart(name);
  // A name without a folder, or an unknown current folder, leaves nothing to compare. The
  // comparison below is exact, letter case included.
  if (start == 0 || folder.empty()) return name;
  if (WithoutTrailingSlash(name.substr(0, start)) == WithoutTrailingSlash(folder)) return name.substr(start);
  return name;
}

std::string RemoveCharAndDigits(std::string_view text, char c) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // With c as "*", "a*12-15" becomes "a-15": the digits right after the mark go with it, while
    // the "-" ends the run and is kept.
    if (text[i] != c) {
      out += text[i];
      continue;
    }
    while (i + 1 < text.size() && IsDigit(text[i + 1])) ++i;
  }
  return out;
}

std::string QuoteIfBlanks(const std::string& name) {
  const bool blank = std::any_of(name.begin(), name.end(), [](char c) { return IsBlank(static_cast<unsigned char>(c)); });
  return blank ? "\"" + name + "\"" : name;
}

size_t GetNextSelectedName(std::string_view text, size_t pos, std::string& dest) {
  dest.clear();
  // Lets a caller pass the previous result straight back in. The last name arrives together with
  // npos, so dest has to be looked at before the position.
  if (pos == std::string_view::npos) return std::string_view::npos;
  auto skip = [&](size_t p) {
    while (p < text.size() && IsBlank(static_cast<unsigned char>(text[p]))) ++p;
    return p;
  };
  pos = skip(pos);
  if (pos >= text.size()) return std::string_view::npos;
  if (text[pos] == '"') {
    const size_t close = text.find('"', pos + 1);
    if (close == std::string_view::npos) {
      // Without a closing quote the rest of the text is the name, trailing blanks included.
      dest.assign(text.substr(pos + 1));
      return std::string_view::npos;
    }
    dest.assign(text.substr(pos + 1, close - pos - 1));
    pos = close + 1;
  } else {
    // One unquoted name runs to the end, blanks included; trailing blanks are not part of it.
    size_t end = text.size();
    while (end > pos && IsBlank(static_cast<unsigned char>(text[end - 1]))) --end;
    dest.assign(text.substr(pos, end - pos));
    pos = text.size();
  }
  pos = skip(pos);
  return pos >= text.size() ? std::string_view::npos : pos;
}

std::vector<std::string> SplitSelection(std::string_view text) {
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos != std::string_view::npos) {
    std::string name;
    pos = GetNextSelectedName(text, pos, name);
    // An empty pair of quotes or a blank text gives an empty name, which is dropped here while the
    // loop carries on from the returned position.
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

std::string QuoteSelection(const std::vector<std::string>& names) {
  std::string out;
  // Nothing is escaped, so the names must hold no double quote; GetNextSelectedName would end the
  // name at it.
  for (const std::string& n : names) out += "\"" + n + "\" ";
  return out;
}

std::string MakeOutputName(const std::string& name, int kind) {
  std::string out = name;
  // A sequence name without an extension ends at its "*first-last" part.
  const size_t start = FilePartStart(out);
  const size_t star = out.find('*', start);
  if (star != std::string::npos && out.find('.', start) > star) out.resize(star);
  SetExtension(out, OutputKindAt(kind).extension);
  out.erase(std::remove(out.begin(), out.end(), '?'), out.end());
  // Equal apart from letter case means the output would land on its own source. Starting again
  // from the original keeps its spelling: "clip.AVI" becomes "New_clip.AVI".
  if (EqualNoCase(out, name)) {
    out = name;
    out.insert(FilePartStart(out), "New_");
  }
  return out;
}

std::string ProposeOutputName(const std::string& name, int kind) {
  // Unlike MakeOutputName, this keeps any "?" in the name.
  std::string out = name;
  SetExtension(out, OutputKindAt(kind).extension);
  if (EqualNoCase(out, name)) {
    out = name;
    out.insert(FilePartStart(out), "New_");
  }
  return out;
}

std::string FillDigitTemplate(std::string_view tmpl, uint64_t n) {
  std::string out(tmpl);
  size_t leftmost = std::string::npos;
  for (size_t i = out.size(); i-- > 0;) {
    if (out[i] != '?') continue;
    out[i] = static_cast<char>('0' + n % 10);
    n /= 10;
    leftmost = i;
  }
  if (n != 0 && leftmost != std::string::npos) out.insert(leftmost, std::to_string(n));
  return out;
}

std::optional<Sequence> FindSequence(const std::string& name, const ExistsFn& exists) {
  size_t k = static_cast<size_t>(std::count_if(name.begin(), name.end(), IsDigit));
  k = std::min(k, kMaxDigits);
  // Each round treats the leftmost k digits as one number, even when letters separate them. For
  // "a12b3" the first round probes a12b2 and a12b4; if neither exists, the next keeps the 3 fixed
  // and probes a11b3 and a13b3. One digit without neighbours ends the search.
  while (k > 0) {
    std::string tmpl = name;
    uint64_t n = 0;
    size_t replaced = 0;
    for (size_t i = 0; i < tmpl.size() && replaced < k; ++i) {
      if (!IsDigit(tmpl[i])) continue;
      n = n * 10 + static_cast<uint64_t>(tmpl[i] - '0');
      tmpl[i] = '?';
      ++replaced;
    }
    uint64_t first = n, last = n;
    while (first > 0 && exists(FillDigitTemplate(tmpl, first - 1))) --first;
    while (last < UINT64_MAX / 10 && exists(FillDigitTemplate(tmpl, last + 1))) ++last;
    if (first == last) {
      if (k < 2) return std::nullopt;
      --k;
      continue;
    }
    // Digits that every member shares become the name's own again.
    uint64_t v = 10;
    for (size_t i = tmpl.size(); i-- > 0;) {
      if (tmpl[i] != '?') continue;
      if (first / v * v == last / v * v) {
        for (size_t j = 0; j < i; ++j)
          if (tmpl[j] == '?') tmpl[j] = name[j];
        first -= first / v * v;
        last -= last / v * v;
        break;
      }
      if (v > UINT64_MAX / 10) break;
      v *= 10;
    }
    Sequence s;
    s.name = tmpl + "*" + std::to_string(first) + "-" + std::to_string(last);
    s.first = first;
    s.last = last;
    return s;
  }
  return std::nullopt;
}

std::optional<Sequence> FindPaddedSequence(const std::string& name, const ExistsFn& exists,
                                           std::vector<SelectedName>* selection) {
  const size_t start = static_cast<size_t>(std::find_if(name.begin(), name.end(), IsDigit) - name.begin());
  if (start >= name.size()) return std::nullopt;
  size_t end = start;
  while (end < name.size() && IsDigit(name[end])) ++end;
  const size_t width = end - start;
  // At most 18 digits fit in 64 bits, so the stoull below cannot overflow.
  if (width > kMaxDigits) return std::nullopt;
  const std::string prefix = name.substr(0, start), suffix = name.substr(end);
  const uint64_t n = std::stoull(name.substr(start, width));
  // Pads to the width of the original number but never cuts: at width 3, 98 becomes "098" and 1000
  // stays "1000".
  auto form = [&](uint64_t m) {
    std::string digits = std::to_string(m);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return prefix + digits + suffix;
  };
  auto probe = [&](uint64_t m) {
    const std::string probed = form(m);
    if (!exists(probed)) return false;
    if (selection)
      for (SelectedName& s : *selection)
        if (s.name == probed) s.member = true;
    return true;
  };
  uint64_t first = n, last = n;
  while (first > 0 && probe(first - 1)) --first;
  while (last < UINT64_MAX / 10 && probe(last + 1)) ++last;
  if (first == last) return std::nullopt;
  Sequence s;
  s.name = prefix + std::string(width, '?') + suffix + "*" + std::to_string(first) + "-" + std::to_string(last);
  s.first = first;
  s.last = last;
  return s;
}

std::string SequenceQuestion(const std::string& name, const Sequence& s) {
  return "File, \"" + name + "\", appears to be part of a sequence of files (" + std::to_string(s.first) +
         " to " + std::to_string(s.last) + ").\nDo you want to treat the sequence as a single animation?";
}

bool IsQuotableName(std::string_view name) {
  // The cast keeps bytes from 0x80 up, as in UTF-8 names, from counting as control characters
  // where char is signed.
  for (char c : name)
    if (c == '"' || (static_cast<unsigned char>(c) < 0x20) || c == 0x7f) return false;
  return true;
}

std::string UnquotableReason(std::string_view name) {
  if (IsQuotableName(name)) return "";
  // When a name holds both kinds of character, the message names the quote.
  const bool quote = name.find('"') != std::string_view::npos;
  std::string shown;
  for (char c : name) shown += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
  return "The file name \"" + shown + "\" holds " + (quote ? "a double quote (\")" : "a control character") +
         ", which cannot be passed to the tools. Rename the file to use it.";
}

}  // namespace jexvideo
