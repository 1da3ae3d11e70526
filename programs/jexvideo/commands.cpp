/*
 * Turns the front end's selections and job settings into commands for the player and tool
 * programs. FrontEnd's methods split a selection, identify its files through probe_, and start a
 * program or tell the user through services_. The free functions build, from one job, either a
 * Command to start directly or text lines for the batch editor. A direct command passes names as
 * separate arguments and adds the owner switch; batch lines quote names with blanks, begin with a
 * cd to the current folder and carry no owner switch.
 */
#include "programs/jexvideo/commands.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "programs/jexvideo/util_text.h"
#include "platform/file_util.h"
#include "programs/jexvideo/naming.h"

namespace jexvideo {

namespace {

std::string ExtensionUpper(std::string name) {
  // A quoted name ends in a quote, which would otherwise count as part of the extension and hide a
  // list such as "my jobs.lst".
  if (!name.empty() && name.back() == '"') name.pop_back();
  const size_t dot = FindExtension(name);
  std::string ext = name.substr(dot);
  for (char& c : ext) c = UpperAscii(c);
  return ext;
}

bool IsListName(const std::string& name) {
  const std::string ext = ExtensionUpper(name);
  return ext == ".LST" || ext == ".LIST";
}

void Append(std::vector<std::string>& argv, const std::vector<std::string>& more) {
  argv.insert(argv.end(), more.begin(), more.end());
}

// Puts the file part of an input name into the output folder and lets MakeOutputName fit it to the
// kind. "/out" gains a slash first; "/out/" and an empty folder do not.
std::string BatchOutput(const std::string& folder, const std::string& name, int kind, const std::string& path) {
  std::string out = folder;
  if (!out.empty() && out.back() != '/') out += '/';
  out += name.substr(FilePartStart(name));
  return StripCurrentFolder(MakeOutputName(out, kind), path);
}

}  // namespace

std::string FileNotFoundMessage(const std::string& name) {
  return name + "\nFile not found.\nCheck the file name and try again.";
}

// A movie inside another file is named with its offset: "demo" at 4096 becomes "demo|4096". Offset
// 0 leaves the name as it is.
std::string MovieArgument(const std::string& name, const Identification& id) {
  return id.movie_offset != 0 ? name + "|" + std::to_string(id.movie_offset) : name;
}

// Splits at blanks outside double quotes; an unclosed quote runs to the end of the text. There is
// no escape character.
std::vector<std::string> SplitArguments(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(static_cast<unsigned char>(text[i]))) ++i;
    if (i >= text.size()) break;
    const size_t start = i;
    bool quoted = false;
    while (i < text.size() && (quoted || !IsBlank(static_cast<unsigned char>(text[i])))) {
      if (text[i] == '"') quoted = !quoted;
      ++i;
    }
    std::string token = text.substr(start, i - start);
    // Quotes come off only when they enclose the whole token and none stand inside. "a b" in
    // quotes loses them, while a switch with a quoted part, such as /x"a b", keeps them for the
    // tool to read.
    if (token.size() >= 2 && token.front() == '"' && token.back() == '"' &&
        token.find('"', 1) == token.size() - 1)
      token = token.substr(1, token.size() - 2);
    out.push_back(std::move(token));
  }
  return out;
}

std::string JoinArguments(const std::vector<std::string>& argv, bool without_owner_switch) {
  std::string out;
  for (const std::string& a : argv) {
    // Leaves out arguments beginning with "/#" from a text meant for reading.
    if (without_owner_switch && a.rfind("/#", 0) == 0) continue;
    if (!out.empty()) out += ' ';
    out += QuoteIfBlanks(a);
  }
  return out;
}

// The program's own path comes first in argv, as a started program expects. The folder is the
// current path, because the selection's relative names are resolved against it.
Command FrontEnd::MakeCommand(const char* name, std::vector<std::string> args) const {
  Command c;
  c.program = ProgramPath(name);
  c.argv.push_back(c.program);
  Append(c.argv, args);
  c.folder = path;
  return c;
}

// With the modifier key held, the command line is shown and nothing is started.
void FrontEnd::RunTool(const Command& command, const std::string& tool) {
  if (services_.ModifierHeld()) {
    services_.ShowCommand(tool + " command:", JoinArguments(command.argv, true));
    return;
  }
  if (!services_.Start(command)) services_.Notice("Error loading the " + tool + ".");
}

// Tells the user about an old Vorn file right here, so callers just skip kOldVorn and do not
// report it a second time.
Identification FrontEnd::Identify(const std::string& name, bool read_executables) {
  Identification id = IdentifyVideoFile(path, name, read_executables, probe_);
  if (id.kind == FileKind::kOldVorn) services_.Notice(kOldVornMessage);
  return id;
}

bool FrontEnd::Exists(const std::string& name) { return probe_.IsRegularFile(JoinPath(path, name)); }

// True when the file is missing, after telling the user. Anything that exists counts as present, a
// folder included, whereas Exists above accepts regular files alone.
bool FrontEnd::ReportIfMissing(const std::string& name) {
  if (probe_.Exists(JoinPath(path, name))) return false;
  services_.Notice(FileNotFoundMessage(name));
  return true;
}

// Returns the first selected name, or nothing once the user has been told or has cancelled. With a
// null batch, several names are refused outright. Otherwise *batch becomes true on Yes and is not
// touched in other cases, so the caller sets it to false beforehand.
std::optional<std::string> FrontEnd::CheckSelection(const std::string& selection, bool* batch) {
  std::string first;
  const size_t next = GetNextSelectedName(selection, 0, first);
  if (first.empty()) {
    services_.Notice(kNothingSelected);
    return std::nullopt;
  }
  // npos means that no further name follows the first.
  if (next == std::string::npos) return first;
  if (batch) {
    const Answer a = services_.Ask(kBatchCaption, kBatchQuestion, true);
    if (a == Answer::kYes) {
      *batch = true;
      return first;
    }
    // No falls through to the notice that a single file is needed; Cancel ends without one.
    if (a == Answer::kCancel) return std::nullopt;
  }
  services_.Notice(kSingleOnly);
  return std::nullopt;
}

// Offers to treat a numbered file as part of a sequence. name changes only when one is found and
// the user agrees.
void FrontEnd::AskSequence(std::string& name) {
  std::optional<Sequence> s = FindSequence(name, [&](const std::string& n) { return Exists(n); });
  if (!s) return;
  if (services_.Ask(kSequenceCaption, SequenceQuestion(name, *s), false) == Answer::kYes) name = s->name;
}

// Sorts the selection by kind so that each player starts once with all of its movies. Other files
// are opened one by one on the way, before either player starts.
PlayOutcome FrontEnd::PlaySelection(const std::string& selection) {
  const std::vector<std::string> names = SplitSelection(selection);
  if (names.empty()) return PlayOutcome::kDone;
  // The last name alone decides: a list there opens the list editor and the other names are not
  // played.
  if (IsListName(names.back())) return PlayOutcome::kOpenListEditor;
  std::vector<std::string> vorn, flimber;
  for (const std::string& n : names) {
    // A player holding a movie plays as a movie file does, from the movie's offset.
    const Identification id = Identify(n, true);
    if (id.kind == FileKind::kVorn) {
      vorn.push_back(MovieArgument(n, id));
    } else if (id.kind == FileKind::kFlimber) {
      flimber.push_back(MovieArgument(n, id));
    } else if (id.kind == FileKind::kOther && !ReportIfMissing(n)) {
      // Only media go to the desktop's default program.
      const std::string full = JoinPath(path, n);
      const std::string mime = services_.MimeTypeOf(full);
      const bool media = mime.rfind("audio/", 0) == 0 || mime.rfind("video/", 0) == 0 || mime.rfind("image/", 0) == 0;
      Command open{"xdg-open", {"xdg-open", full}, path};
      // A file of another type is never handed to the desktop, and gets the same notice as a
      // failed start.
      if (!media || !services_.Start(open)) services_.Notice("Error opening the file.");
    }
  }
  if (!vorn.empty()) {
    std::vector<std::string> args = vorn;
    args.push_back("/!");
    args.push_back(OwnerSwitch());
    if (!services_.Start(MakeCommand(program::kVornPlay, args))) services_.Notice("Error loading the Vorn player.");
  }
  if (!flimber.empty()) {
    std::vector<std::string> args = flimber;
    args.push_back("/!");
    args.push_back(OwnerSwitch());
    if (!services_.Start(MakeCommand(program::kFlimbPlay, args)))
      services_.Notice("Error loading the Flimber player.");
  }
  return PlayOutcome::kDone;
}

// Builds the request for the options dialog, or nothing when any file does not fit. The files must
// all be Vorn or all Flimber, since one player takes the whole list.
std::optional<PlayerDialogRequest> FrontEnd::AdvancedPlay(const std::string& selection) {
  const std::vector<std::string> names = SplitSelection(selection);
  if (names.empty()) {
    services_.Notice(kNothingSelected);
    return std::nullopt;
  }
  PlayerDialogRequest req;
  // kOther stands for "no file seen yet"; the loop lets no file of that kind through.
  FileKind kind = FileKind::kOther;
  for (const std::string& n : names) {
    const Identification id = Identify(n, true);
    if (id.kind == FileKind::kOldVorn) return std::nullopt;
    if (id.kind != FileKind::kVorn && id.kind != FileKind::kFlimber) {
      if (!ReportIfMissing(n))
        services_.Notice("Advanced playback options are only available for Vorn and Flimber files.");
      return std::nullopt;
    }
    if (kind != FileKind::kOther && kind != id.kind) {
      services_.Notice("To play multiple files at once, highlight all Vorn files or all Flimber files.");
      return std::nullopt;
    }
    kind = id.kind;
    req.names.push_back(MovieArgument(n, id));
    // When several files hold embedded movies, the switches of the last one are kept.
    if (id.movie_offset != 0) req.stored_switches = id.switches;
  }
  req.kind = kind == FileKind::kVorn ? PlayerKind::kVorn : PlayerKind::kFlimber;
  return req;
}

void FrontEnd::AnalyzeSelection(const std::string& selection) {
  std::string name;
  const size_t next = GetNextSelectedName(selection, 0, name);
  if (name.empty()) return services_.Notice(kNothingSelected);
  if (next != std::string::npos) return services_.Notice(kSingleOnly);
  const Identification id = Identify(name, true);
  if (id.kind == FileKind::kOldVorn) return;
  if (id.kind == FileKind::kOther) {
    if (!ReportIfMissing(name)) services_.Notice("You can only analyze Vorn or Flimber video files.");
    return;
  }
  // The offset is passed even when it is 0, so a plain movie arrives as "name|0", unlike in
  // MovieArgument.
  if (!services_.Start(MakeCommand(program::kJexAna, {name + "|" + std::to_string(id.movie_offset)})))
    services_.Notice("Error loading JexAna.");
}

void FrontEnd::ShowFileInfo(const std::string& selection) {
  const std::vector<std::string> names = SplitSelection(selection);
  if (names.empty()) return services_.Notice(kNothingSelected);
  for (const std::string& n : names) {
    // Each file gets its own process. The first failure ends the loop, which spares the user the
    // same notice for every remaining file.
    if (!services_.Start(MakeCommand(program::kJexInfo, {OwnerSwitch(), n}))) {
      services_.Notice("Error loading JexInfo.");
      return;
    }
  }
}

void FrontEnd::ShowSystemInfo() {
  if (!services_.Start(MakeCommand(program::kJexSysInfo, {OwnerSwitch()})))
    services_.Notice("Error loading Jex system info.");
}

// True selects the Vorn mixer, false the Flimber one. The user is asked only when both kinds are
// selected; a selection with neither gives true.
bool FrontEnd::ChooseMixer(const std::string& selection) {
  bool vorn = false, flimber = false;
  for (const std::string& n : SplitSelection(selection)) {
    // Calls IdentifyVideoFile directly, because Identify would show a notice for an old Vorn file.
    const FileKind k = IdentifyVideoFile(path, n, true, probe_).kind;
    vorn |= k == FileKind::kVorn;
    flimber |= k == FileKind::kFlimber;
  }
  if (!flimber) return true;
  if (!vorn) return false;
  return services_.Ask("Vorn or Flimber Mixer", "Do you want to use the Vorn mixer (hit No for the Flimber Mixer)?",
                       false) == Answer::kYes;
}

Command FrontEnd::BatchEditorCommand() const {
  return MakeCommand(program::kJexBatch, {program_folder + "Default.jlst", OwnerSwitch(), "/D"});
}

// Looks at the first selected name alone. A .jlst file is opened in a new editor; with anything
// else the editor is contacted with no job lines.
void FrontEnd::OpenBatchEditor(const std::string& selection) {
  std::string name;
  GetNextSelectedName(selection, 0, name);
  if (!name.empty() && ExtensionUpper(name) == ".JLST") {
    if (!services_.Start(MakeCommand(program::kJexBatch, {name, OwnerSwitch()})))
      services_.Notice("Error loading the Jex scheduler.");
    return;
  }
  services_.SendToBatchEditor({});
}

bool FrontEnd::SendToBatchEditor(const std::vector<std::string>& lines) {
  return services_.SendToBatchEditor(lines);
}

void FrontEnd::OpenPage(const std::string& page) {
  // Without a site there is no address to build, so the user is told at once.
  if (site.empty()) return services_.Notice(kNoHelpPages);
  if (!services_.OpenUrl(site + page)) services_.Notice(kPageNotOpened);
}
void FrontEnd::OpenHelpTopic(const std::string& topic) { OpenPage("/vornh" + topic + ".htm#START"); }
void FrontEnd::OpenVornFaq() { OpenPage("/vornfaq.htm"); }
void FrontEnd::OpenFlimbFaq() { OpenPage("/flmfaq.htm"); }

// --- tool command lines ------------------------------------------------------------------------

std::string HintArgument(const std::string& hint_file) {
  // The quotes belong to the argument itself and hold a path with blanks together when a batch
  // line is split. No hint file gives an empty string, which the batch lines can append without a
  // test.
  return hint_file.empty() ? std::string() : "/@\"*" + hint_file + "\"";
}

// The order is input, output, then switches. The switches are split here because a direct start
// has no command line that would do it.
Command CompressorCommand(const FrontEnd& fe, const CompressorJob& job) {
  std::vector<std::string> args{job.input, job.output};
  Append(args, SplitArguments(job.switches));
  // Tested first, since an empty string would reach the tool as an argument of its own.
  if (!job.hint_file.empty()) args.push_back(HintArgument(job.hint_file));
  args.push_back(fe.OwnerSwitch());
  return fe.MakeCommand(job.flimber ? program::kFlimb : program::kVorn, args);
}

// With at most one input, job.input and job.output are used as complete names. With more,
// job.output is a folder and every input gets an output name in it: two inputs give three lines,
// the cd included.
std::vector<std::string> CompressorBatchLines(const FrontEnd& fe, const CompressorJob& job,
                                              const std::vector<std::string>& inputs) {
  const char* tool = job.flimber ? "Flimb " : "Vorn ";
  const std::string tail = " " + job.switches + " " + HintArgument(job.hint_file);
  std::vector<std::string> lines{"cd " + fe.path};
  if (inputs.size() <= 1) {
    // Trimming removes the blanks that empty switches and a missing hint leave at the end.
    lines.push_back(Trimmed(tool + QuoteIfBlanks(job.input) + " " + QuoteIfBlanks(job.output) + tail));
    return lines;
  }
  for (const std::string& in : inputs) {
    const std::string out = BatchOutput(job.output, in, job.flimber ? kKindFlm : kKindVrn, fe.path);
    lines.push_back(Trimmed(tool + QuoteIfBlanks(in) + " " + QuoteIfBlanks(out) + tail));
  }
  return lines;
}

Command MixCommand(const FrontEnd& fe, const MixJob& job) {
  std::vector<std::string> args{job.movie, job.sound, job.output};
  Append(args, SplitArguments(job.switches));
  args.push_back(fe.OwnerSwitch());
  return fe.MakeCommand(job.flimber ? program::kFlimbMix : program::kVornMix, args);
}

std::vector<std::string> MixBatchLines(const FrontEnd& fe, const MixJob& job) {
  return {"cd " + fe.path, Trimmed(std::string(job.flimber ? "FlimbMix " : "VornMix ") + QuoteIfBlanks(job.movie) + " " +
                                   QuoteIfBlanks(job.sound) + " " + QuoteIfBlanks(job.output) + " " + job.switches)};
}

Command ConvCommand(const FrontEnd& fe, const ConvJob& job) {
  std::vector<std::string> args{job.input, job.output};
  Append(args, SplitArguments(job.switches));
  args.push_back(fe.OwnerSwitch());
  return fe.MakeCommand(program::kVornConv, args);
}

// Follows the same rule as CompressorBatchLines for one or several inputs, with the output names
// fitted to job.kind.
std::vector<std::string> ConvBatchLines(const FrontEnd& fe, const ConvJob& job, const std::vector<std::string>& inputs) {
  std::vector<std::string> lines{"cd " + fe.path};
  if (inputs.size() <= 1) {
    lines.push_back(Trimmed("VornConv " + QuoteIfBlanks(job.input) + " " + QuoteIfBlanks(job.output) + " " + job.switches));
    return lines;
  }
  for (const std::string& in : inputs) {
    const std::string out = BatchOutput(job.output, in, job.kind, fe.path);
    lines.push_back(Trimmed("VornConv " + QuoteIfBlanks(in) + " " + QuoteIfBlanks(out) + " " + job.switches));
  }
  return lines;
}

Command PlayerDialogCommand(const FrontEnd& fe, PlayerKind kind, const std::vector<std::string>& names,
                            const std::string& switches) {
  std::vector<std::string> args = names;
  Append(args, SplitArguments(switches));
  args.push_back(fe.OwnerSwitch());
  return fe.MakeCommand(kind == PlayerKind::kVorn ? program::kVornPlay : program::kFlimbPlay, args);
}

// vorn matters only for targets other than 1 and 2; those two name a fixed player.
const char* PlayerStubName(int target, bool vorn) {
  if (target == 2) return "flimbply";
  if (target == 1) return "flimbpw6";
  return vorn ? "vornplay" : "flimbplw";
}

Command ToExeCommand(const FrontEnd& fe, const ToExeJob& job) {
  // The switches go in unsplit as the third argument, and even an empty string keeps that place,
  // so the arguments after it do not shift.
  std::vector<std::string> args{fe.ProgramPath(PlayerStubName(job.target, job.vorn)), job.output, Trimmed(job.switches)};
  if (job.overwrite) args.push_back("/o");
  args.push_back(fe.OwnerSwitch());
  // The inputs come last because their number varies.
  Append(args, job.inputs);
  return fe.MakeCommand(program::kJex2Exe, args);
}

std::vector<std::string> ToExeBatchLines(const FrontEnd& fe, const ToExeJob& job) {
  const std::string stub = QuoteIfBlanks(fe.ProgramPath(PlayerStubName(job.target, job.vorn)));
  // Quoted even when empty or free of blanks, so that the batch line also keeps the switches
  // together as one argument.
  const std::string sw = "\"" + Trimmed(job.switches) + "\"";
  std::vector<std::string> lines{"cd " + fe.path};
  // Per file, job.output is a folder and each input gets a line and a program of its own.
  // Otherwise a single line puts all inputs into the one file job.output: inputs a and b give two
  // Jex2Exe lines in the first case, one in the second.
  if (job.per_file) {
    for (const std::string& in : job.inputs) {
      const std::string out = BatchOutput(job.output, in, kKindExe, fe.path);
      lines.push_back(Trimmed("Jex2Exe " + stub + " " + QuoteIfBlanks(out) + " " + sw + " " +
                              (job.overwrite ? "/o " : "") + QuoteIfBlanks(in)));
    }
    return lines;
  }
  std::string inputs;
  for (const std::string& in : job.inputs) inputs += "\"" + in + "\" ";
  lines.push_back(Trimmed("Jex2Exe " + stub + " " + QuoteIfBlanks(job.output) + " " + sw + " " +
                          (job.overwrite ? "/o " : "") + inputs));
  return lines;
}

Command StubHelpCommand(const FrontEnd& fe, int target, bool vorn) {
  return fe.MakeCommand(PlayerStubName(target, vorn), {"/?", fe.OwnerSwitch()});
}

// Stores the text in a new file in the user's cache folder and returns its path, or an empty
// string on failure. The file is left in place for the tool that reads it later; a call made after
// it has aged removes it.
std::string WriteHintFile(const std::string& text) {
  std::string dir;
  // A relative path is passed over, as the XDG rules ask; it would depend on the current folder.
  if (const char* c = std::getenv("XDG_CACHE_HOME"); c && *c == '/')
    dir = c;
  else if (const char* h = std::getenv("HOME"); h && *h == '/')
    dir = std::string(h) + "/.cache";
  else
    return "";
  ::mkdir(dir.c_str(), 0700);
  // The results of both mkdir calls are ignored: a folder that exists already fails as well, and a
  // folder that could not be made shows up when mkstemp fails.
  dir += "/jexvideo";
  ::mkdir(dir.c_str(), 0700);
  // Hints older than a week have been read by their tools long ago.
  if (DIR* d = ::opendir(dir.c_str())) {
    const time_t now = ::time(nullptr);
    while (dirent* e = ::readdir(d)) {
      // Files with other names in this folder are left alone.
      if (std::string(e->d_name).rfind("hint", 0) != 0) continue;
      const std::string f = dir + "/" + e->d_name;
      struct stat st;
      // lstat does not follow links, so a symbolic link is not a regular file here and stays. The
      // limit is 604800 seconds.
      if (::lstat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode) && now - st.st_mtime > 7 * 24 * 3600) ::unlink(f.c_str());
    }
    ::closedir(d);
  }
  // mkstemp replaces the six X in place, so name holds the real path afterwards, and two hints
  // written at the same time get different files.
  std::string name = dir + "/hintXXXXXX";
  const int fd = ::mkstemp(name.data());  // mode 0600
  if (fd < 0) return "";
  const bool ok = jex::WriteFull(fd, text.data(), text.size()) == text.size();
  ::close(fd);
  // A short write counts as a failure, and the file is removed so that no tool reads a hint cut
  // off in the middle.
  if (!ok) {
    ::unlink(name.c_str());
    return "";
  }
  return name;
}

}  // namespace jexvideo
