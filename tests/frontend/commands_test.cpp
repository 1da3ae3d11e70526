// The main window's commands and the tools' command lines, with the window's services faked.
#include "programs/jexvideo/commands.h"

#include <gtest/gtest.h>

#include <deque>

#include "platform/option_block.h"
#include "tests/frontend/temp_folder.h"

namespace jexvideo {
namespace {

using test::TempFolder;
using Args = std::vector<std::string>;

// Stands in for the desktop: it records what the front end asks for and replies from fields that
// the tests set. The lists grow until a test clears them, so later checks in one test count
// earlier entries too.
class FakeServices : public Services {
 public:
  void Notice(const std::string& text) override { notices.push_back(text); }
  Answer Ask(const std::string& caption, const std::string& text, bool) override {
    questions.push_back(caption + ": " + text);
    // An unplanned question gets kNo and is still recorded, so a test can notice it.
    if (answers.empty()) return Answer::kNo;
    const Answer a = answers.front();
    answers.pop_front();
    return a;
  }
  void ShowCommand(const std::string& caption, const std::string& text) override { shown.push_back(caption + " " + text); }
  bool ModifierHeld() override { return modifier; }
  bool Start(const Command& c) override {
    // Recorded before the result is known: started counts attempts, including those that fail with
    // start_ok off.
    started.push_back(c);
    return start_ok;
  }
  std::string MimeTypeOf(const std::string& path) override {
    // The length check keeps size() - 4 from wrapping around on short names, which would make
    // substr throw.
    return path.size() > 4 && path.substr(path.size() - 4) == ".wav" ? "audio/x-wav" : "text/plain";
  }
  bool SendToBatchEditor(const std::vector<std::string>& lines) override {
    batches.push_back(lines);
    return true;
  }
  bool OpenUrl(const std::string& url) override {
    urls.push_back(url);
    return url_ok;
  }

  std::vector<std::string> notices, questions, shown, urls;
  std::vector<Command> started;
  std::vector<std::vector<std::string>> batches;
  std::deque<Answer> answers;
  bool modifier = false, start_ok = true, url_ok = true;
};

class Commands : public testing::Test {
 protected:
  void SetUp() override {
    fe_.program_folder = "/opt/jex/";
    fe_.path = dir_.path();
    // The owner number appears in the expected command lines as "/#4242".
    fe_.owner = 4242;
    // The first four bytes matter, as the files hold nothing else: VRNg and VRNh are taken as
    // Vorn, VRNc as an old Vorn file, FLM4 as Flimber.
    dir_.Write("a.vrn", "VRNg");
    dir_.Write("my clip.vrn", "VRNh");
    dir_.Write("b.flm", "FLM4");
    dir_.Write("old.vrn", "VRNc");
    dir_.Write("song.wav", "RIFF");
    dir_.Write("notes.txt", "text");
  }
  // at() throws when fewer commands were started, so a missing command ends the test instead of
  // reading past the list.
  Args Argv(size_t i) const { return svc_.started.at(i).argv; }

  TempFolder dir_;
  // fe_ keeps using svc_, so svc_ must be declared first: it is then built before fe_ and
  // destroyed after it.
  FakeServices svc_;
  FrontEnd fe_{svc_, DiskProbe()};
};

TEST_F(Commands, PlaySelectionStartsEachPlayerWithItsNames) {
  // The names are sorted by kind: both Vorn files end up in one vornplay command although b.flm
  // stands between them. The .wav is fourth in the selection but starts first, ahead of the
  // players.
  EXPECT_EQ(PlayOutcome::kDone, fe_.PlaySelection("\"a.vrn\" \"b.flm\" \"my clip.vrn\" \"song.wav\" \"notes.txt\""));
  ASSERT_EQ(3u, svc_.started.size());
  // Media the suite does not take go to the desktop's program; other files do not.
  EXPECT_EQ((Args{"xdg-open", dir_ / "song.wav"}), Argv(0));
  EXPECT_EQ((Args{"/opt/jex/vornplay", "a.vrn", "my clip.vrn", "/!", "/#4242"}), Argv(1));
  // The names are passed without a folder, so the command has to carry the folder in which they
  // are looked up.
  EXPECT_EQ(dir_.path(), svc_.started[1].folder);
  EXPECT_EQ((Args{"/opt/jex/flimbplw", "b.flm", "/!", "/#4242"}), Argv(2));
  EXPECT_EQ((std::vector<std::string>{"Error opening the file."}), svc_.notices);
  // One unquoted name with a blank is one name.
  svc_.started.clear();
  fe_.PlaySelection("my clip.vrn");
  ASSERT_EQ(1u, svc_.started.size());
  EXPECT_EQ((Args{"/opt/jex/vornplay", "my clip.vrn", "/!", "/#4242"}), Argv(0));
  // A list file opens the editor.
  EXPECT_EQ(PlayOutcome::kOpenListEditor, fe_.PlaySelection("\"a.vrn\" \"x.LIST\""));
  // A missing player.
  svc_.notices.clear();
  svc_.start_ok = false;
  // Each player that can't be started gives its own notice; the first failure doesn't stop the
  // second player.
  fe_.PlaySelection("\"a.vrn\" \"b.flm\"");
  EXPECT_EQ((std::vector<std::string>{"Error loading the Vorn player.", "Error loading the Flimber player."}),
            svc_.notices);
}

TEST_F(Commands, OldVornFilesAreReportedOnce) {
  fe_.PlaySelection("old.vrn");
  EXPECT_TRUE(svc_.started.empty());
  ASSERT_EQ(1u, svc_.notices.size());
  EXPECT_EQ(kOldVornMessage, svc_.notices[0]);
  svc_.notices.clear();
  // Both ways of playing must report the old file with a single notice, not a second one about the
  // wrong kind.
  EXPECT_FALSE(fe_.AdvancedPlay("old.vrn").has_value());
  EXPECT_EQ(1u, svc_.notices.size());
}

TEST_F(Commands, AdvancedPlayChecksKindsAndReadsPlayers) {
  std::optional<PlayerDialogRequest> r = fe_.AdvancedPlay("\"a.vrn\" \"my clip.vrn\"");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(PlayerKind::kVorn, r->kind);
  EXPECT_EQ((Args{"a.vrn", "my clip.vrn"}), r->names);
  EXPECT_FALSE(r->stored_switches.has_value());
  // Each of these three calls leaves exactly one notice, checked in this order below: mixed kinds,
  // no movie, empty selection.
  EXPECT_FALSE(fe_.AdvancedPlay("\"a.vrn\" \"b.flm\"").has_value());
  EXPECT_FALSE(fe_.AdvancedPlay("notes.txt").has_value());
  EXPECT_FALSE(fe_.AdvancedPlay("").has_value());
  EXPECT_EQ((std::vector<std::string>{
                "To play multiple files at once, highlight all Vorn files or all Flimber files.",
                "Advanced playback options are only available for Vorn and Flimber files.", kNothingSelected}),
            svc_.notices);

  // The test run has to set JEX_BINARY_DIR, since the movie is appended to the real vornplay
  // program.
  const char* bin = std::getenv("JEX_BINARY_DIR");
  ASSERT_NE(nullptr, bin);
  jex::Result<uint64_t> at = jex::WritePlayerWithMovie(std::string(bin) + "/bin/vornplay", dir_ / "a.vrn",
                                                       dir_ / "show.exe", "/l2 /s");
  ASSERT_TRUE(at);
  r = fe_.AdvancedPlay("show.exe");
  ASSERT_TRUE(r.has_value());
  // The offset returned by WritePlayerWithMovie follows the name after a bar, which tells the
  // player where in the file the movie starts.
  EXPECT_EQ((Args{"show.exe|" + std::to_string(*at)}), r->names);
  // The "?" makes absent switches show up as a mismatch; an empty default could be taken for
  // stored but empty ones.
  EXPECT_EQ("/l2 /s", r->stored_switches.value_or("?"));
  // The player dialog's command: names, stored switches as separate elements, the owner.
  EXPECT_EQ((Args{"/opt/jex/vornplay", "show.exe|" + std::to_string(*at), "/l2", "/s", "/#4242"}),
            PlayerDialogCommand(fe_, r->kind, r->names, " /l2 /s").argv);
  EXPECT_EQ((Args{"/opt/jex/flimbplw", "b.flm", "/#4242"}), PlayerDialogCommand(fe_, PlayerKind::kFlimber, {"b.flm"}, "").argv);

  // The analyser gets the name and the offset, and no owner.
  fe_.AnalyzeSelection("show.exe");
  fe_.AnalyzeSelection("b.flm");
  fe_.AnalyzeSelection("notes.txt");
  fe_.AnalyzeSelection("\"a.vrn\" \"b.flm\"");
  // Four calls but two commands: the text file and the double selection are refused.
  ASSERT_EQ(2u, svc_.started.size());
  EXPECT_EQ((Args{"/opt/jex/jexana", "show.exe|" + std::to_string(*at)}), Argv(0));
  EXPECT_EQ((Args{"/opt/jex/jexana", "b.flm|0"}), Argv(1));
  // Notices 0 to 2 come from the AdvancedPlay calls above, so the analyser's begin at 3.
  EXPECT_EQ("You can only analyze Vorn or Flimber video files.", svc_.notices.at(3));
  EXPECT_EQ(kSingleOnly, svc_.notices.at(4));
}

// What the main window, a file-open dialog, says of a name that names nothing.
std::string NotFound(const std::string& name) { return name + "\nFile not found.\nCheck the file name and try again."; }

TEST_F(Commands, PlayTakesMoviesInsidePlayersAndNamesMissingFiles) {
  const char* bin = std::getenv("JEX_BINARY_DIR");
  ASSERT_NE(nullptr, bin);
  const std::string player = std::string(bin) + "/bin/vornplay";
  // Players holding a movie, known by their content: no extension, or any.
  jex::Result<uint64_t> v = jex::WritePlayerWithMovie(player, dir_ / "a.vrn", dir_ / "demo", "/l2");
  // The Flimber movie is put into the Vorn player on purpose. The cases below expect flimbplw for
  // it, so the kind must come from the movie and not from the program around it.
  jex::Result<uint64_t> f = jex::WritePlayerWithMovie(player, dir_ / "b.flm", dir_ / "flm show.run", "");
  ASSERT_TRUE(v && f);
  const std::string demo = "demo|" + std::to_string(*v), flm = "flm show.run|" + std::to_string(*f);
  // started lists the commands in the order they must be issued. Within a command the names keep
  // their order in the selection, whether they are plain movies or players with an offset.
  struct Case {
    const char* selection;
    std::vector<Args> started;
    std::vector<std::string> notices;
  } cases[] = {
      {"demo", {{"/opt/jex/vornplay", demo, "/!", "/#4242"}}, {}},
      {"flm show.run", {{"/opt/jex/flimbplw", flm, "/!", "/#4242"}}, {}},
      {"\"a.vrn\" \"demo\" \"flm show.run\" \"b.flm\"",
       {{"/opt/jex/vornplay", "a.vrn", demo, "/!", "/#4242"}, {"/opt/jex/flimbplw", flm, "b.flm", "/!", "/#4242"}},
       {}},
      // A missing name is said to be missing (a .wav would otherwise go to the desktop's program);
      // the names that exist still play.
      {"nosuch.wav", {}, {NotFound("nosuch.wav")}},
      {"\"nosuch.vrn\" \"a.vrn\"", {{"/opt/jex/vornplay", "a.vrn", "/!", "/#4242"}}, {NotFound("nosuch.vrn")}},
      // An existing file that is no media still cannot be opened.
      {"notes.txt", {}, {"Error opening the file."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selection);
    // The fake only appends, so each case has to begin with empty lists.
    svc_.started.clear();
    svc_.notices.clear();
    EXPECT_EQ(PlayOutcome::kDone, fe_.PlaySelection(c.selection));
    std::vector<Args> started;
    for (const Command& s : svc_.started) started.push_back(s.argv);
    EXPECT_EQ(c.started, started);
    EXPECT_EQ(c.notices, svc_.notices);
  }
  // The commands for one movie say so too, and start nothing.
  svc_.started.clear();
  svc_.notices.clear();
  // Unlike PlaySelection, one missing name stops the whole call, even though a.vrn exists.
  EXPECT_FALSE(fe_.AdvancedPlay("\"a.vrn\" \"nosuch.vrn\"").has_value());
  fe_.AnalyzeSelection("nosuch.vrn");
  EXPECT_TRUE(svc_.started.empty());
  EXPECT_EQ((std::vector<std::string>{NotFound("nosuch.vrn"), NotFound("nosuch.vrn")}), svc_.notices);
}

TEST_F(Commands, InformationToolsAndTheBatchEditor) {
  // The information tool is started once per file and takes the owner before the name; the players
  // take all names at once and the owner last.
  fe_.ShowFileInfo("\"a.vrn\" \"my clip.vrn\"");
  fe_.ShowSystemInfo();
  fe_.OpenBatchEditor("\"jobs.jlst\"");
  // Not a .jlst, so this goes through SendToBatchEditor and adds nothing to started: two files,
  // the system information and the list make four commands.
  fe_.OpenBatchEditor("a.vrn");
  ASSERT_EQ(4u, svc_.started.size());
  EXPECT_EQ((Args{"/opt/jex/jexinfo", "/#4242", "a.vrn"}), Argv(0));
  EXPECT_EQ((Args{"/opt/jex/jexinfo", "/#4242", "my clip.vrn"}), Argv(1));
  EXPECT_EQ((Args{"/opt/jex/jexsiw", "/#4242"}), Argv(2));
  EXPECT_EQ((Args{"/opt/jex/jexbatch", "jobs.jlst", "/#4242"}), Argv(3));
  EXPECT_EQ(1u, svc_.batches.size());  // no .jlst: the editor is found or started
  EXPECT_EQ((Args{"/opt/jex/jexbatch", "/opt/jex/Default.jlst", "/#4242", "/D"}), fe_.BatchEditorCommand().argv);
  svc_.start_ok = false;
  fe_.ShowFileInfo("\"a.vrn\" \"b.flm\"");
  // Four from before plus the failed attempt for a.vrn; b.flm is not tried.
  EXPECT_EQ(5u, svc_.started.size());  // the first failure ends the loop
  EXPECT_EQ((std::vector<std::string>{"Error loading JexInfo."}), svc_.notices);
}

TEST_F(Commands, RunToolShowsTheCommandWithShiftOrCtrl) {
  // The first field picks the tool: false gives vorn, true gives flimb.
  const Command c = CompressorCommand(fe_, {false, "my clip.avi", "out.vrn", " /d500 /o", ""});
  svc_.modifier = true;
  fe_.RunTool(c, "Vorn Compressor");
  EXPECT_TRUE(svc_.started.empty());
  // The shown text is meant for the user to read: it quotes only the name with a blank and leaves
  // out the owner argument that the started command carries.
  EXPECT_EQ((std::vector<std::string>{"Vorn Compressor command: /opt/jex/vorn \"my clip.avi\" out.vrn /d500 /o"}),
            svc_.shown);
  svc_.modifier = false;
  svc_.start_ok = false;
  fe_.RunTool(c, "Vorn Compressor");
  EXPECT_EQ((std::vector<std::string>{"Error loading the Vorn Compressor."}), svc_.notices);
}

TEST_F(Commands, SelectionChecksAndSequences) {
  EXPECT_EQ("a.vrn", fe_.CheckSelection("a.vrn", nullptr).value_or(""));
  EXPECT_FALSE(fe_.CheckSelection("", nullptr).has_value());
  // With a null pointer a batch can't be offered, so two names give the kSingleOnly notice and no
  // question.
  EXPECT_FALSE(fe_.CheckSelection("\"a\" \"b\"", nullptr).has_value());
  bool batch = false;
  svc_.answers = {Answer::kYes};
  // Yes returns the first of the names and sets the flag.
  EXPECT_EQ("a", fe_.CheckSelection("\"a\" \"b\"", &batch).value_or(""));
  EXPECT_TRUE(batch);
  batch = false;
  svc_.answers = {Answer::kCancel};
  EXPECT_FALSE(fe_.CheckSelection("\"a\" \"b\"", &batch).has_value());
  svc_.answers = {Answer::kNo};
  EXPECT_FALSE(fe_.CheckSelection("\"a\" \"b\"", &batch).has_value());
  EXPECT_FALSE(batch);
  // The first two notices come from the null pointer calls. Of the Cancel and No calls only one
  // adds a notice, and neither sets batch.
  EXPECT_EQ((std::vector<std::string>{kNothingSelected, kSingleOnly, kSingleOnly}), svc_.notices);
  EXPECT_EQ(3u, svc_.questions.size());

  // Twenty numbered files, 1001 to 1020. Starting from 1005, the sequence has to be followed both
  // down and up. The digits that stay the same, 10, remain in the name, the two that change become
  // question marks, and the range 1-20 is counted in those two digits.
  for (int i = 1001; i <= 1020; ++i) dir_.Write("img" + std::to_string(i) + ".bmp", "BM");
  std::string name = "img1005.bmp";
  svc_.answers = {Answer::kYes};
  fe_.AskSequence(name);
  EXPECT_EQ("img10??.bmp*1-20", name);
  name = "notes.txt";
  const size_t asked = svc_.questions.size();
  fe_.AskSequence(name);
  EXPECT_EQ(asked, svc_.questions.size());  // no neighbours: no question
}

TEST_F(Commands, ToolCommandLines) {
  // The switches arrive as one text and must leave as separate arguments, while the hint file
  // becomes a single argument of the form /@"*path".
  CompressorJob vj{false, "my clip.avi", "out dir/clip.vrn", " /d500 /l-1", "/tmp/h1"};
  EXPECT_EQ((Args{"/opt/jex/vorn", "my clip.avi", "out dir/clip.vrn", "/d500", "/l-1", "/@\"*/tmp/h1\"", "/#4242"}),
            CompressorCommand(fe_, vj).argv);
  CompressorJob fj{true, "a.avi", "a.flm", " /n0 /&\"my pal.act\"", ""};
  EXPECT_EQ((Args{"/opt/jex/flimb", "a.avi", "a.flm", "/n0", "/&\"my pal.act\"", "/#4242"}), CompressorCommand(fe_, fj).argv);
  EXPECT_EQ(dir_.path(), CompressorCommand(fe_, fj).folder);
  // Batch: a first "cd" line, then one job per input named after it in the output folder; the
  // stored texts start with a blank, as the tools' lines always had.
  CompressorJob bj{false, "", "/out", " /o", ""};
  // The double blank is expected: one joins the parts, the other begins the stored switches.
  EXPECT_EQ((Args{"cd " + dir_.path(), "Vorn a.avi /out/a.vrn  /o", "Vorn \"my clip.avi\" \"/out/my clip.vrn\"  /o"}),
            CompressorBatchLines(fe_, bj, {"a.avi", "my clip.avi"}));
  // Here the job names its input, so the output is used as a file name. With empty switches the
  // line has no blank at its end.
  CompressorJob sj{true, "in.avi", "in.flm", "", ""};
  EXPECT_EQ((Args{"cd " + dir_.path(), "Flimb in.avi in.flm"}), CompressorBatchLines(fe_, sj, {"in.avi"}));
  // Outputs in the shown folder lose the folder.
  CompressorJob hj{false, "", dir_.path(), "", ""};
  EXPECT_EQ("Vorn a.vrn New_a.vrn", CompressorBatchLines(fe_, hj, {"a.vrn", "b.avi"})[1]);

  // The offset after the bar and the lone "-" must pass through to the mixer unchanged.
  MixJob mj{false, "show.exe|4096", "-", "new.vrn", " /l4 /o"};
  EXPECT_EQ((Args{"/opt/jex/vornmix", "show.exe|4096", "-", "new.vrn", "/l4", "/o", "/#4242"}), MixCommand(fe_, mj).argv);
  EXPECT_EQ((Args{"cd " + dir_.path(), "VornMix show.exe|4096 - new.vrn  /l4 /o"}), MixBatchLines(fe_, mj));
  MixJob fm{true, "a b.flm", "s.wav", "o.flm", ""};
  EXPECT_EQ((Args{"/opt/jex/flimbmix", "a b.flm", "s.wav", "o.flm", "/#4242"}), MixCommand(fe_, fm).argv);
  EXPECT_EQ("FlimbMix \"a b.flm\" s.wav o.flm", MixBatchLines(fe_, fm)[1]);

  // The fourth field leaves no trace in the command line.
  ConvJob cj{"a.vrn", "a.avi", " /z2", 3};
  EXPECT_EQ((Args{"/opt/jex/vornconv", "a.vrn", "a.avi", "/z2", "/#4242"}), ConvCommand(fe_, cj).argv);
  // With an empty input the output is a folder, and the value 4 goes with names ending in .wav.
  ConvJob cb{"", "/o", " /v", 4};
  EXPECT_EQ((Args{"cd " + dir_.path(), "VornConv a.vrn /o/a.wav  /v", "VornConv b.flm /o/b.wav  /v"}),
            ConvBatchLines(fe_, cb, {"a.vrn", "b.flm"}));

  ToExeJob tj;
  tj.output = "show.exe";
  // The switches are for the finished program, not for jex2exe. They lose their outer blanks and
  // stay together as one argument, unlike the switches of the other tools.
  tj.switches = " /l2 /s ";
  tj.overwrite = true;
  tj.inputs = {"a.vrn", "my clip.vrn"};
  EXPECT_EQ((Args{"/opt/jex/jex2exe", "/opt/jex/vornplay", "show.exe", "/l2 /s", "/o", "/#4242", "a.vrn", "my clip.vrn"}),
            ToExeCommand(fe_, tj).argv);
  // One program from several inputs: the batch line quotes each input name, even a.vrn, which has
  // no blank.
  EXPECT_EQ((Args{"cd " + dir_.path(), "Jex2Exe /opt/jex/vornplay show.exe \"/l2 /s\" /o \"a.vrn\" \"my clip.vrn\""}),
            ToExeBatchLines(fe_, tj));
  // Now the output is a folder and each input gets its own line and .exe name. Inputs are quoted
  // only where they hold a blank, and /o is gone because overwrite is off.
  tj.per_file = true;
  tj.overwrite = false;
  tj.output = "/exes";
  EXPECT_EQ((Args{"cd " + dir_.path(), "Jex2Exe /opt/jex/vornplay /exes/a.exe \"/l2 /s\" a.vrn",
                  "Jex2Exe /opt/jex/vornplay \"/exes/my clip.exe\" \"/l2 /s\" \"my clip.vrn\""}),
            ToExeBatchLines(fe_, tj));
  // The stub's name depends on both arguments; 0 with false gives the same flimbplw that the help
  // command below starts.
  EXPECT_STREQ("flimbply", PlayerStubName(2, true));
  EXPECT_STREQ("flimbpw6", PlayerStubName(1, false));
  EXPECT_STREQ("flimbplw", PlayerStubName(0, false));
  EXPECT_EQ((Args{"/opt/jex/flimbplw", "/?", "/#4242"}), StubHelpCommand(fe_, 0, false).argv);
}

TEST_F(Commands, MixerChoiceAndHelpPages) {
  // True stands for the Vorn mixer, which is also the choice for an empty selection. The .wav has
  // no say; only a selection with both kinds leads to a question, where Yes means Vorn.
  EXPECT_TRUE(fe_.ChooseMixer(""));
  EXPECT_TRUE(fe_.ChooseMixer("\"a.vrn\" \"song.wav\""));
  EXPECT_FALSE(fe_.ChooseMixer("\"b.flm\" \"song.wav\""));
  svc_.answers = {Answer::kYes, Answer::kNo};
  EXPECT_TRUE(fe_.ChooseMixer("\"a.vrn\" \"b.flm\""));
  EXPECT_FALSE(fe_.ChooseMixer("\"a.vrn\" \"b.flm\""));
  // No site address: no pages, and the user is told why.
  fe_.OpenHelpTopic("lp2");
  fe_.OpenFlimbFaq();
  EXPECT_TRUE(svc_.urls.empty());
  EXPECT_EQ((std::vector<std::string>{kNoHelpPages, kNoHelpPages}), svc_.notices);
  svc_.notices.clear();
  // The address has no slash at its end; the expected links show that one is put in before the
  // page name.
  fe_.site = "https://example.org/vorn";
  fe_.OpenHelpTopic("cwb");
  fe_.OpenVornFaq();
  fe_.OpenFlimbFaq();
  EXPECT_EQ((std::vector<std::string>{"https://example.org/vorn/vornhcwb.htm#START", "https://example.org/vorn/vornfaq.htm",
                                      "https://example.org/vorn/flmfaq.htm"}),
            svc_.urls);
  EXPECT_TRUE(svc_.notices.empty());
  // A browser that cannot be started is reported too.
  svc_.url_ok = false;
  fe_.OpenVornFaq();
  EXPECT_EQ((std::vector<std::string>{kPageNotOpened}), svc_.notices);
}

TEST(Arguments, SplitAndJoin) {
  // Quotes around a whole argument are removed, but those inside one that began without a quote
  // are kept, and their blank doesn't split it. Runs of blanks give no empty arguments.
  EXPECT_EQ((Args{"/l4", "/&\"my pal.act\"", "x y", "/o"}), SplitArguments("  /l4 /&\"my pal.act\" \"x y\"  /o "));
  EXPECT_EQ(Args{}, SplitArguments("   "));
  // With true, the owner argument "/#12" is dropped from the joined text.
  EXPECT_EQ("prog \"a b\" /o", JoinArguments({"prog", "a b", "/o", "/#12"}, true));
}

TEST(HintFile, PrivateAndWritten) {
  TempFolder dir;
  // Sends the cache to the test's own folder; it is unset at the end so that later tests in this
  // process don't inherit a deleted folder.
  setenv("XDG_CACHE_HOME", dir.path().c_str(), 1);
  const std::string name = WriteHintFile("keep the sky");
  ASSERT_FALSE(name.empty());
  // Position 0 means the name begins with this path; what follows "hint" is left open.
  EXPECT_EQ(0u, name.find(dir.path() + "/jexvideo/hint"));
  struct stat st;
  ASSERT_EQ(0, ::stat(name.c_str(), &st));
  // Only the owner may read or write the file, as the hint text is the user's own.
  EXPECT_EQ(0600u, st.st_mode & 0777);
  std::ifstream in(name);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ("keep the sky", text);
  unsetenv("XDG_CACHE_HOME");
}

}  // namespace
}  // namespace jexvideo
