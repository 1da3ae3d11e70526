// Everything that leaves the front end: the programs it starts (as an argv, in a working
// folder), the lines it sends to the batch editor, the help pages, and the main window's
// commands that lead to them. Services the window provides are injected.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "programs/jexvideo/identify.h"

namespace jexvideo {

// A program to start: its path, its argv (argv[0] is the path) and its working folder.
struct Command {
  std::string program;
  std::vector<std::string> argv;
  std::string folder;
};

// Programs of the suite, found by these names in the front end's own folder.
namespace program {
inline constexpr char kVornPlay[] = "vornplay";
inline constexpr char kFlimbPlay[] = "flimbplw";
inline constexpr char kVorn[] = "vorn";
inline constexpr char kFlimb[] = "flimb";
inline constexpr char kVornMix[] = "vornmix";
inline constexpr char kFlimbMix[] = "flimbmix";
inline constexpr char kVornConv[] = "vornconv";
inline constexpr char kJex2Exe[] = "jex2exe";
inline constexpr char kJexAna[] = "jexana";
inline constexpr char kJexInfo[] = "jexinfo";
inline constexpr char kJexSysInfo[] = "jexsiw";
inline constexpr char kJexBatch[] = "jexbatch";
}  // namespace program

inline constexpr char kNoticeCaption[] = "Notice...";
inline constexpr char kNothingSelected[] = "You haven't highlighted a file.";
inline constexpr char kSingleOnly[] =
    "You must only highlight a single file. If you want to process all of the selected files into one output "
    "file, then create a list file first.";
inline constexpr char kBatchQuestion[] =
    "You have selected multiple files, do you want to batch process them one by one into separate output files?";
inline constexpr char kBatchCaption[] = "Batch process?";
// Without the maker's web site (a build setting) there are no help pages and no version check.
inline constexpr char kNoHelpPages[] =
    "This build of Jex Video Tools has no web site address, so its help pages cannot be opened.";
inline constexpr char kNoVersionCheck[] =
    "This build of Jex Video Tools has no web site address, so it cannot check for a newer version.";
inline constexpr char kPageNotOpened[] = "The web page could not be opened.";

// What the main window, a file-open dialog, says of a name that names nothing.
std::string FileNotFoundMessage(const std::string& name);
// The name the players and tools take for an identified movie: "name|offset" for a movie
// inside a player, else the name.
std::string MovieArgument(const std::string& name, const Identification& id);

enum class Answer { kYes, kNo, kCancel };

// What the commands need from the window and the system.
class Services {
 public:
  virtual ~Services() = default;
  // Error box captioned "Notice...".
  virtual void Notice(const std::string& text) = 0;
  // Question box: Yes/No, or Yes/No/Cancel.
  virtual Answer Ask(const std::string& caption, const std::string& text, bool with_cancel) = 0;
  // Information box with a command line, which also goes to the clipboard.
  virtual void ShowCommand(const std::string& caption, const std::string& text) = 0;
  // Shift or Ctrl held.
  virtual bool ModifierHeld() = 0;
  // Starts a program without waiting; false when it could not be started.
  virtual bool Start(const Command& command) = 0;
  // MIME type of a file ("" when unknown).
  virtual std::string MimeTypeOf(const std::string& path) = 0;
  // Sends job lines to the batch editor (finding or starting it); false when none took them.
  virtual bool SendToBatchEditor(const std::vector<std::string>& lines) = 0;
  // Opens a web page.
  virtual bool OpenUrl(const std::string& url) = 0;
};

// Splits a switch text into argv elements at blanks outside double quotes; an element that is
// one quoted span loses its quotes, a switch keeps its quoted value as it is.
std::vector<std::string> SplitArguments(const std::string& text);
// An argv as one line (for the "command" box): elements with blanks quoted.
std::string JoinArguments(const std::vector<std::string>& argv, bool without_owner_switch);

enum class PlayerKind { kVorn, kFlimber };

// A request for a player dialog made by AdvancedPlay.
struct PlayerDialogRequest {
  PlayerKind kind = PlayerKind::kVorn;
  std::vector<std::string> names;  // with "|offset" for a movie inside a player
  std::optional<std::string> stored_switches;  // of a movie inside a player: replaces the stored text
};

// What PlaySelection did.
enum class PlayOutcome { kDone, kOpenListEditor };

class FrontEnd {
 public:
  FrontEnd(Services& services, FileProbe& probe) : services_(services), probe_(probe) {}

  // Folder of the programs (with a trailing "/"), the folder shown, the front end's number.
  std::string program_folder;
  std::string path;
  uint64_t owner = 0;

  std::string OwnerSwitch() const { return "/#" + std::to_string(owner); }
  std::string ProgramPath(const char* name) const { return program_folder + name; }
  Command MakeCommand(const char* name, std::vector<std::string> args) const;

  // Starts a tool dialog's command (Shift/Ctrl shows it instead); "Error loading the <tool>."
  // on failure.
  void RunTool(const Command& command, const std::string& tool);

  Identification Identify(const std::string& name, bool read_executables);
  bool Exists(const std::string& name);
  // True, after the notice that says so, when nothing has the name.
  bool ReportIfMissing(const std::string& name);

  // First name of a selection for a one-input tool; `batch` (when given) may be set.
  std::optional<std::string> CheckSelection(const std::string& selection, bool* batch);
  // Offers the sequence a name belongs to; the name becomes its sequence name on Yes.
  void AskSequence(std::string& name);

  PlayOutcome PlaySelection(const std::string& selection);
  std::optional<PlayerDialogRequest> AdvancedPlay(const std::string& selection);
  void AnalyzeSelection(const std::string& selection);
  void ShowFileInfo(const std::string& selection);
  void ShowSystemInfo();
  // true: Vorn mixer, false: Flimber mixer.
  bool ChooseMixer(const std::string& selection);
  void OpenBatchEditor(const std::string& selection);
  Command BatchEditorCommand() const;
  bool SendToBatchEditor(const std::vector<std::string>& lines);

  // Help pages under the site address; without one the user is told so.
  std::string site;
  void OpenHelpTopic(const std::string& topic);
  void OpenVornFaq();
  void OpenFlimbFaq();

  Services& services() { return services_; }

 private:
  void OpenPage(const std::string& page);

  Services& services_;
  FileProbe& probe_;
};

// --- tool command lines ------------------------------------------------------------------------

struct CompressorJob {
  bool flimber = false;
  std::string input, output;  // output: the file, or the output folder in batch mode
  std::string switches;
  std::string hint_file;      // "" for none
};
std::string HintArgument(const std::string& hint_file);
Command CompressorCommand(const FrontEnd& fe, const CompressorJob& job);
// "cd <path>" and one line per input.
std::vector<std::string> CompressorBatchLines(const FrontEnd& fe, const CompressorJob& job,
                                              const std::vector<std::string>& inputs);

struct MixJob {
  bool flimber = false;
  std::string movie, sound, output, switches;
};
Command MixCommand(const FrontEnd& fe, const MixJob& job);
std::vector<std::string> MixBatchLines(const FrontEnd& fe, const MixJob& job);

struct ConvJob {
  std::string input, output, switches;
  int kind = 3;  // output kind of batch outputs
};
Command ConvCommand(const FrontEnd& fe, const ConvJob& job);
std::vector<std::string> ConvBatchLines(const FrontEnd& fe, const ConvJob& job, const std::vector<std::string>& inputs);

Command PlayerDialogCommand(const FrontEnd& fe, PlayerKind kind, const std::vector<std::string>& names,
                            const std::string& switches);

struct ToExeJob {
  bool vorn = true;
  int target = 0;  // 0 Win32, 1 Windows 3.1, 2 MS-DOS
  bool per_file = false;
  bool overwrite = false;
  std::string output;  // file, or folder with per_file
  std::string switches;
  std::vector<std::string> inputs;
};
const char* PlayerStubName(int target, bool vorn);
Command ToExeCommand(const FrontEnd& fe, const ToExeJob& job);
std::vector<std::string> ToExeBatchLines(const FrontEnd& fe, const ToExeJob& job);
Command StubHelpCommand(const FrontEnd& fe, int target, bool vorn);

// Writes a hint text to a new private file under $XDG_CACHE_HOME/jexvideo (older hint files
// there are removed). Returns its name, or "" when it could not be written.
std::string WriteHintFile(const std::string& text);

}  // namespace jexvideo
