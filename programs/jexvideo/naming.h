// Names between the user's selection and a command line: selection text, extensions,
// proposed output names, digit templates and numbered sequences.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jexvideo {

// Output kinds of the Save dialogs: default extension and filter.
enum OutputKind : int {
  kKindVrn = 0, kKindFlm, kKindLst, kKindAvi, kKindWav, kKindFlc, kKindBmp, kKindGif,
  kKindJpg, kKindTga, kKindTif, kKindPcx, kKindPng, kKindExe, kKindScr, kOutputKindCount
};
struct OutputKindInfo {
  const char* extension;
  const char* filter_name;
  const char* patterns;
};
const OutputKindInfo& OutputKindAt(int kind);

// Position of the extension's "." in the file part of the name, or name.size().
size_t FindExtension(std::string_view name);
// Replaces the extension of the file part, or appends "." and the extension.
void SetExtension(std::string& name, std::string_view extension);
// Start of the file part (after the last "/").
size_t FilePartStart(std::string_view name);
// The name without its folder when that folder is `folder` (with or without a trailing "/").
std::string StripCurrentFolder(const std::string& name, const std::string& folder);
// The text without every `c` and the decimal digits right after it.
std::string RemoveCharAndDigits(std::string_view text, char c);
// The name in double quotes when it holds a blank.
std::string QuoteIfBlanks(const std::string& name);

// The next name of a selection text from `pos`: a double-quoted name, or (unquoted) the rest
// of the text. Returns the position of the following name, or npos when none follows.
size_t GetNextSelectedName(std::string_view text, size_t pos, std::string& dest);
// Every name of a selection text.
std::vector<std::string> SplitSelection(std::string_view text);
// Each name in double quotes followed by a blank.
std::string QuoteSelection(const std::vector<std::string>& names);

// The output name for a kind: the extension set and every "?" removed; when that changes
// nothing, "New_" goes before the file part.
std::string MakeOutputName(const std::string& name, int kind);
// The name proposed to a Save dialog: the kind's extension, or "New_" before the file part
// when the name already has it.
std::string ProposeOutputName(const std::string& name, int kind);

// Each "?" of the template, from the right, receives the next digit of n (zero-padded); digits
// left over go in at the leftmost "?".
std::string FillDigitTemplate(std::string_view tmpl, uint64_t n);

// A numbered sequence as one name: "template*first-last".
struct Sequence {
  std::string name;
  uint64_t first = 0, last = 0;
};
// Whether a name (relative to the shown folder) is an existing regular file.
using ExistsFn = std::function<bool(const std::string&)>;

// Numbers not necessarily padded: digits from the left of the name, fewer each round.
std::optional<Sequence> FindSequence(const std::string& name, const ExistsFn& exists);

// A selected name and whether a padded-sequence search found it as a member.
struct SelectedName {
  std::string name;
  bool member = false;
};
// Zero-padded numbers (the first run of digits). Members found in `selection` are marked.
std::optional<Sequence> FindPaddedSequence(const std::string& name, const ExistsFn& exists,
                                           std::vector<SelectedName>* selection);

// The question that offers a sequence.
std::string SequenceQuestion(const std::string& name, const Sequence& s);
inline constexpr char kSequenceCaption[] = "Treat as sequence?";

// True when the text holds no double quote and no control byte (it can stand in a quoted
// command-line token).
bool IsQuotableName(std::string_view name);
// Why a file name cannot be handed to the tools, or "" when it can.
std::string UnquotableReason(std::string_view name);

}  // namespace jexvideo
