// List files and digit patterns: the entry parser on its own, then GFileOpen on lists,
// patterns, nesting and lists that include themselves.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "jex_media.h"
#include "core/alloc.h"
#include "tests/support/media_files.h"

using namespace media_test;

namespace {

// Exercises list handling at two levels. Parser calls GFileNextListEntry on a zeroed record and
// turns each answer into an Entry, where an empty name marks the end of a round and the next call
// starts over. ListOpen writes small RAW files and lists of them, opens the list through GFileOpen
// and checks the totals the record reports. Messages gathers what the callback receives, so such
// an object stands before the call whose messages a test looks for.
struct Entry {
  std::string name;
  uint32_t first, last;
  bool from_pattern;
  bool operator==(const Entry&) const = default;
};

// Lets a failed comparison print entries in readable form, such as {clip.avi 10-20 p}.
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << "{" << e.name << " " << e.first << "-" << e.last << (e.from_pattern ? " p" : "") << "}";
}

// A bare record, as the parser sees it, over a list file or a name.
class Parser {
 public:
  explicit Parser(const std::string& list_path, const std::string& name = "") {
    g_ = static_cast<GFile*>(utilmalloc(sizeof(GFile)));
    // The record is all that Next() carries from one call to the following one, so it has to start
    // from zeros.
    std::memset(g_, 0, sizeof *g_);
    g_->message = Messages::Callback;
    if (!list_path.empty()) g_->listFile = JexFileOpen(4096, list_path.c_str(), JEXFILE_READ);
    std::snprintf(g_->name, sizeof g_->name, "%s", name.c_str());
  }
  ~Parser() {
    if (g_->listFile) JexFileClose(g_->listFile);
    utilfree(g_);
  }
  Entry Next() {
    char name[GFILE_NAME_SIZE];
    // Preset to 7 so that a 0 in the result shows the parser wrote it and did not just leave the
    // variable alone.
    uint32_t first = 7, last = 7;
    const bool p = GFileNextListEntry(name, g_, &first, &last) != 0;
    return {name, first, last, p};
  }
  // Entries up to (not including) the first empty name.
  std::vector<Entry> All(size_t limit = 100) {
    std::vector<Entry> out;
    // The empty name is consumed too, so a later Next() reads the first entry again. The limit
    // ends the loop should the parser never report an end.
    for (Entry e = Next(); !e.name.empty() && out.size() < limit; e = Next()) out.push_back(e);
    return out;
  }
  GFile* g_;
};

TEST(FillNumberPattern, ReplacesTheRunFromTheRightAndGrowsIt) {
  struct Case {
    uint32_t n;
    const char* pattern;
    const char* result;
  };
  const Case cases[] = {
      {7, "a??.bmp", "a07.bmp"},     {123, "a??.bmp", "a123.bmp"},   {12345, "a??.bmp", "a12345.bmp"},
      {0, "f????.tga", "f0000.tga"}, {5, "plain.bmp", "plain.bmp"}, {42, "x?y?", "x4y2"},
      {4294967295u, "?", "4294967295"},
  };
  for (const Case& c : cases) {
    char out[GFILE_NAME_SIZE];
    EXPECT_EQ(FillNumberPattern(c.n, out, c.pattern, sizeof out), 1);
    EXPECT_STREQ(out, c.result);
  }
  // A result that does not fit is refused, never written past the buffer.
  char small[8];
  // The result ab123456.c needs 11 bytes with its terminator and the buffer has 8. The z filling
  // makes sure the empty string checked below was put there by the call.
  std::memset(small, 'z', sizeof small);
  EXPECT_EQ(FillNumberPattern(123456, small, "ab??.c", sizeof small), 0);
  EXPECT_STREQ(small, "");
}

class ListFiles : public ::testing::Test {
 protected:
  std::string List(const std::string& name, const std::string& text) {
    const std::string path = dir / name;
    EXPECT_TRUE(WriteText(path, text));
    return path;
  }
  TempDir dir;
};

TEST_F(ListFiles, SwitchesCommentsBlanksAndRepeats) {
  Parser p(List("a.lst", "clip.avi /S10 /E20 /L3\n\n   \n# a comment /L5\nother.avi\r\n  /E4 third.vrn  \n"));
  // /L3 yields its line three times, the second and third flagged like pattern members. Without
  // switches the range is 0-0, and with /E4 alone it starts at 1. A switch may stand before the
  // name, and the /L5 inside the comment has no effect.
  const std::vector<Entry> want = {
      {"clip.avi", 10, 20, false}, {"clip.avi", 10, 20, true}, {"clip.avi", 10, 20, true},
      {"other.avi", 0, 0, false},  {"third.vrn", 1, 4, false},
  };
  EXPECT_EQ(p.All(), want);
  // The end rewinds the file: the next call starts over.
  EXPECT_EQ(p.Next(), want[0]);
}

TEST_F(ListFiles, OnlyCommentsAndBlanksEndAtOnce) {
  Parser p(List("c.lst", "# one\n\n#two /S5\n"));
  EXPECT_EQ(p.Next().name, "");
  EXPECT_EQ(p.Next().name, "");
}

TEST_F(ListFiles, SwitchesStandAfterABlankOutsideQuotes) {
  Parser p(List("q.lst",
                "/data/S01/E2/pic.png\n"
                "\"/tmp/my clip /S3.vrn\" /S2\n"
                "name/S5.vrn /E9\n"));
  // A slash starts a switch only after a blank and outside quotes, which keeps /S01 and /S5.vrn in
  // their names. /S2 alone leaves the end open, reported as 0x3fffffff.
  const std::vector<Entry> want = {
      {"/data/S01/E2/pic.png", 0, 0, false},
      {"/tmp/my clip /S3.vrn", 2, 0x3fffffff, false},
      {"name/S5.vrn", 1, 9, false},
  };
  EXPECT_EQ(p.All(), want);
}

TEST_F(ListFiles, PatternsAndSequences) {
  struct Case {
    const char* line;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"f????.tga*5-3", {"f0005.tga", "f0004.tga", "f0003.tga"}},
      {"p???.bmp*100-200 /S5 /E10", {"p104.bmp", "p105.bmp", "p106.bmp", "p107.bmp", "p108.bmp", "p109.bmp"}},
      {"n?.png*10-1", {"n10.png", "n9.png", "n8.png", "n7.png", "n6.png", "n5.png", "n4.png", "n3.png", "n2.png",
                       "n1.png"}},
      {"s??.png /S3 /E5", {"s03.png", "s04.png", "s05.png"}},
      {"t?.png*8-9", {"t8.png", "t9.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Parser p(List("p.lst", std::string(c.line) + "\n"));
    std::vector<std::string> got;
    for (const Entry& e : p.All()) {
      EXPECT_TRUE(e.from_pattern);
      // The switches have been used up in choosing the numbers, so no frame range is passed on.
      EXPECT_EQ(e.first, 0u);
      EXPECT_EQ(e.last, 0u);
      got.push_back(e.name);
    }
    EXPECT_EQ(got, c.names);
  }
}

TEST_F(ListFiles, APatternGivenAsTheNameRunsOutAndStartsOver) {
  // With no list file the parser takes its entries from the record's name.
  Parser p("", "img??.raw*1-3");
  EXPECT_EQ(p.Next(), (Entry{"img01.raw", 0, 0, true}));
  EXPECT_EQ(p.Next().name, "img02.raw");
  EXPECT_EQ(p.Next().name, "img03.raw");
  EXPECT_EQ(p.Next().name, "");
  EXPECT_EQ(p.Next().name, "img01.raw");
  // A plain name is handed back as it is, without its range switches.
  Parser plain("", "clip.vrn");
  EXPECT_EQ(plain.Next(), (Entry{"clip.vrn", 0, 0, false}));
}

TEST_F(ListFiles, LongLines) {
  // 123 + 4 characters still fit; too_long has just one more and is refused.
  const std::string fits = std::string(123, 'a') + ".vrn";  // 127 characters
  const std::string too_long = std::string(124, 'b') + ".vrn";
  {
    // The 300 leading blanks do not count against that limit.
    Parser p(List("l.lst", fits + " /S2 /E3\n" + std::string(300, ' ') + "x.vrn\n"));
    EXPECT_EQ(p.Next(), (Entry{fits, 2, 3, false}));
    EXPECT_EQ(p.Next(), (Entry{"x.vrn", 0, 0, false}));
  }
  Messages m;
  Parser p(List("m.lst", too_long + "\n"));
  // An error returns the same empty name as the end of a list, so the message is what tells the
  // two apart.
  EXPECT_EQ(p.Next().name, "");
  EXPECT_TRUE(m.Has(MEDIA_MSG_ERROR, "List file line too long"));
}

TEST_F(ListFiles, ARepeatedPatternIsRefused) {
  Messages m;
  Parser p(List("r.lst", "a??.raw*1-2 /L2\n"));
  EXPECT_EQ(p.Next().name, "");
  EXPECT_TRUE(m.Has(MEDIA_MSG_ERROR, "A numbered sequence cannot be repeated"));
}

// GFileOpen on lists of RAW files.
class ListOpen : public ListFiles {
 protected:
  void Raw(const std::string& name, uint32_t frames, uint32_t w, uint32_t h, int32_t rate = 2500) {
    std::vector<RawRecord> records;
    // One byte per pixel, filled with the frame's index, which wraps at 256.
    for (uint32_t i = 0; i < frames; ++i) records.push_back({1, std::vector<uint8_t>(size_t(w) * h, uint8_t(i))});
    ASSERT_TRUE(WriteFile(dir / name, RawFile(frames, w, h, rate, records)));
  }
  GFile* Open(const std::string& name, uint32_t first = 0, uint32_t last = 0, uint32_t out_num = 0,
              uint32_t out_den = 0) {
    // A range of 0-0 and an output rate of 0/0 leave the defaults of GFileOpen in force.
    return GFileOpen(name.c_str(), 0, 0, 0, out_num, out_den, 0, 0, 0, 0, 0, 0, first, last, 0, 0, 256, 0, 0, 0,
                     nullptr, nullptr, Messages::Callback);
  }
};

TEST_F(ListOpen, EntriesAddUpAndTheLargestSizeWins) {
  Raw("small.raw", 10, 320, 240);
  Raw("big.raw", 30, 640, 480);
  // The / binds tighter than the +, so each file name gets the folder in front before the lines
  // are joined.
  const std::string list = List("two.lst", dir / "small.raw\n" + dir / "big.raw /S11 /E20\n# end\n");
  Messages m;
  GFile* g = Open(list);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->type, uint32_t(GFILE_TYPE_LIST));
  EXPECT_STREQ(g->typeName, "List");
  EXPECT_STREQ(g->name, list.c_str());
  EXPECT_EQ(g->sourceWidth, 640u);
  EXPECT_EQ(g->sourceHeight, 480u);
  EXPECT_EQ(g->outputWidth, 640);
  // All 10 frames of small.raw plus frames 11 to 20 of big.raw. The file size below, by contrast,
  // counts both files whole.
  EXPECT_EQ(g->sourceFrameCount, 20u);
  EXPECT_EQ(g->frameCount, 20u);
  EXPECT_EQ(g->sourceRateNum, 40u);
  EXPECT_EQ(g->fileSize, ReadFile(dir / "small.raw").size() + ReadFile(dir / "big.raw").size());
  EXPECT_EQ(m.Count(MEDIA_MSG_PROGRESS, "Opening " + dir / "small.raw..."), 1u);
  EXPECT_EQ(m.Count(MEDIA_MSG_PROGRESS, "Opening " + dir / "big.raw..."), 1u);
  // The list file stands at its start again, ready for the frame path.
  char name[GFILE_NAME_SIZE];
  uint32_t first = 0, last = 0;
  GFileNextListEntry(name, g, &first, &last);
  EXPECT_EQ(std::string(name), dir / "small.raw");
  // Without the reset the next call would return big.raw.
  GFileReset(g);
  GFileNextListEntry(name, g, &first, &last);
  EXPECT_EQ(std::string(name), dir / "small.raw");
  GFileClose(g);
}

TEST_F(ListOpen, EntriesAreCountedAtTheOutputRate) {
  Raw("a.raw", 10, 8, 8, 2500);  // 40/1
  const std::string list = List("rate.lst", dir / "a.raw\n" + dir / "a.raw\n");
  GFile* g = Open(list, 0, 0, 20, 1);
  ASSERT_NE(g, nullptr);
  // 10 frames at 40 per second last a quarter of a second, which is 5 frames at 20 per second.
  EXPECT_EQ(g->sourceFrameCount, 10u);  // 5 + 5 output frames of the entries
  EXPECT_EQ(g->sourceRateNum, 20u);
  GFileClose(g);
}

TEST_F(ListOpen, RepeatsAddUpWithoutReopeningEveryRepeat) {
  Raw("a.raw", 4, 8, 8);
  GFile* g = Open(List("rep.lst", dir / "a.raw /L3 /E2\n" + dir / "a.raw\n"));
  ASSERT_NE(g, nullptr);
  // /E2 alone means frames 1 to 2, so three repeats give 6 and the plain entry adds 4. The file
  // size counts each repeat as well: 3 + 1 = 4 times a.raw.
  EXPECT_EQ(g->frameCount, 3u * 2 + 4);
  EXPECT_EQ(g->fileSize, 4 * ReadFile(dir / "a.raw").size());
  GFileClose(g);
  // Two billion repeats open at once; the range stops at the open's default last frame.
  Messages m;
  g = Open(List("many.lst", dir / "a.raw /L2000000000\n"));
  ASSERT_NE(g, nullptr);
  // 2000000000 repeats of 4 frames are 8000000000, more than 32 bits hold, so the count stops at
  // the largest value. The single progress message shows that one open serves all the repeats.
  EXPECT_EQ(g->sourceFrameCount, 0xFFFFFFFFu);
  EXPECT_EQ(g->frameCount, 0xFFFFFFu);
  EXPECT_EQ(m.Count(MEDIA_MSG_PROGRESS, "Opening " + dir / "a.raw..."), 1u);
  GFileClose(g);
}

TEST_F(ListOpen, PatternAsTheName) {
  for (int i = 1; i <= 3; ++i) Raw("img0" + std::to_string(i) + ".raw", 1, 16, 8);
  GFile* g = Open(dir / "img??.raw*1-3");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->type, uint32_t(GFILE_TYPE_LIST));
  EXPECT_EQ(g->frameCount, 3u);
  GFileClose(g);
  // A member that does not exist fails the whole open, after the member's own message.
  Messages m;
  EXPECT_EQ(Open(dir / "img??.raw*1-4"), nullptr);
  EXPECT_TRUE(m.Has(MEDIA_MSG_ERROR, "Error opening: " + dir / "img04.raw"));
}

TEST_F(ListOpen, EmptyListsAndMissingEntries) {
  Messages m;
  EXPECT_EQ(Open(List("empty.lst", "# nothing\n\n")), nullptr);
  EXPECT_EQ(m.Count(MEDIA_MSG_ERROR, "No files in the list file."), 1u);
  // Cleared so that the next check sees the messages of its own open alone.
  m.all.clear();
  EXPECT_EQ(Open(List("gone.lst", dir / "gone.raw\n")), nullptr);
  EXPECT_TRUE(m.Has(MEDIA_MSG_ERROR, "Error opening: " + dir / "gone.raw"));
  m.all.clear();
  EXPECT_EQ(Open(dir / "nolist.lst"), nullptr);
  EXPECT_TRUE(m.Has(MEDIA_MSG_ERROR, "Error opening: " + dir / "nolist.lst"));
}

TEST_F(ListOpen, NestingWorksAndSelfInclusionIsRefused) {
  Raw("a.raw", 4, 8, 8);
  List("inner.lst", dir / "a.raw\n");
  GFile* g = Open(List("outer.lst", dir / "inner.lst\n" + dir / "a.raw /S2\n"));
  ASSERT_NE(g, nullptr);
  // inner.lst counts as one entry of 4 frames, and /S2 takes frames 2 to 4 of a.raw: 4 + 3 = 7.
  EXPECT_EQ(g->frameCount, 7u);
  GFileClose(g);

  struct Case {
    const char* what;
    std::string open;
  };
  List("self.lst", dir / "a.raw\n" + dir / "self.lst\n");
  List("x.lst", dir / "y.lst\n");
  List("y.lst", dir / "z.lst\n");
  // This closes the cycle x, y, z, x. A readable file stands before the offending line, so the
  // refusal has to work after a valid entry too.
  List("z.lst", dir / "a.raw\n" + dir / "x.lst\n");
  const Case cases[] = {{"directly", dir / "self.lst"}, {"through two others", dir / "x.lst"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Messages m;
    EXPECT_EQ(Open(c.open), nullptr);
    EXPECT_TRUE(m.Has(MEDIA_MSG_ERROR, "Error opening: ")) << (m.all.empty() ? "" : m.all.back().second);
    bool said = false;
    // The whole log is searched because the reason need not be the last message.
    for (const auto& msg : m.all) said |= msg.second.find("includes itself") != std::string::npos;
    EXPECT_TRUE(said);
  }
  // Deep but finite nesting is refused too, before the stack or the descriptors run out.
  const auto nested = [](int i) { return std::string("d").append(std::to_string(i)).append(".lst"); };
  // d0 to d39 each name the next list and d40 names a real file, so the chain does end: what is
  // refused is its depth, not a cycle.
  for (int i = 0; i < 40; ++i) List(nested(i), dir / (nested(i + 1) + "\n"));
  List("d40.lst", dir / "a.raw\n");
  Messages m;
  EXPECT_EQ(Open(dir / "d0.lst"), nullptr);
  EXPECT_TRUE(m.Has(MEDIA_MSG_ERROR, "Error opening: "));
}

}  // namespace
