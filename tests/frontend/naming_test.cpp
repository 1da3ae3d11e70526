// Selection text, output names, digit templates and numbered sequences.
#include "programs/jexvideo/naming.h"

#include <gtest/gtest.h>

#include <set>

namespace jexvideo {
namespace {

// Pins the exact strings the naming functions return, mostly through tables of inputs whose
// SCOPED_TRACE names the failing row. The sequence tests touch no disk: Range makes numbered
// names, Folder holds them in a set, and its fn() gives the search a lookup to probe for
// neighbours. A found sequence is named by a template with question marks for the varying digits,
// then a star and the first and last numbers; the output name tests take that same form as input.
TEST(Selection, NamesAreQuotedOrTheWholeText) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
  } cases[] = {
      {"my clip.avi", {"my clip.avi"}},                        // unquoted: one name with its blank
      {"  my clip.avi  ", {"my clip.avi"}},                    // blanks around it are not part of it
      {"\"a b.vrn\" \"c.vrn\"", {"a b.vrn", "c.vrn"}},         // quoted names
      {"\"été 1.vrn\" \"日本.flm\"", {"été 1.vrn", "日本.flm"}},  // UTF-8 bytes are ordinary
      {"\"open.vrn", {"open.vrn"}},                            // unterminated quote takes the rest
      {"\"\" \"x.vrn\"", {"x.vrn"}},                           // an empty quoted name is skipped
      {"", {}},
      {"   ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.names, SplitSelection(c.text));
  }
  std::string first;
  // A result other than npos means another name follows. Blanks alone after "a" therefore give
  // npos, and a start of npos gives npos again and empties the name, so no earlier one is left in
  // it.
  EXPECT_NE(std::string::npos, GetNextSelectedName("\"a\" \"b\"", 0, first));
  EXPECT_EQ("a", first);
  EXPECT_EQ(std::string::npos, GetNextSelectedName("\"a\"  ", 0, first));
  EXPECT_EQ(std::string::npos, GetNextSelectedName("x", std::string::npos, first));
  EXPECT_EQ("", first);
  // "c" is quoted although it holds no blank, and a blank follows the last name too.
  EXPECT_EQ("\"a b\" \"c\" ", QuoteSelection({"a b", "c"}));
}

TEST(Names, PiecesAndQuoting) {
  // The result is the index of the dot, 7 here. Without an extension it is the length of the name,
  // which is also 7 in the next check.
  EXPECT_EQ(7u, FindExtension("a/b.c/d.vrn"));
  EXPECT_EQ(7u, FindExtension("a/b.c/d"));      // a dot in the folder is not an extension
  std::string n = "dir.x/clip";
  SetExtension(n, "vrn");
  EXPECT_EQ("dir.x/clip.vrn", n);
  n = "clip.avi";
  SetExtension(n, "wav");
  EXPECT_EQ("clip.wav", n);
  // The folder is dropped only from a file directly inside it, whether or not the folder ends in a
  // slash; a file in a subfolder keeps its whole path.
  EXPECT_EQ("a.vrn", StripCurrentFolder("/home/u/a.vrn", "/home/u"));
  EXPECT_EQ("a.vrn", StripCurrentFolder("/home/u/a.vrn", "/home/u/"));
  EXPECT_EQ("/home/U/a.vrn", StripCurrentFolder("/home/U/a.vrn", "/home/u"));  // names compare exactly
  EXPECT_EQ("/home/u/x/a.vrn", StripCurrentFolder("/home/u/x/a.vrn", "/home/u"));
  // The character goes together with the digits right after it, wherever it occurs: ":4096" and
  // ":7" both vanish, while the 3 of "/l3" stays.
  EXPECT_EQ("movie.exe", RemoveCharAndDigits("movie.exe|12345", '|'));
  EXPECT_EQ("/l3 /s", RemoveCharAndDigits(":4096/l3 :7/s", ':'));
  EXPECT_EQ("\"my clip.avi\"", QuoteIfBlanks("my clip.avi"));
  EXPECT_EQ("clip.avi", QuoteIfBlanks("clip.avi"));
  EXPECT_TRUE(IsQuotableName("été.vrn"));
  EXPECT_FALSE(IsQuotableName("a\"b.vrn"));
  EXPECT_FALSE(IsQuotableName("a\nb.vrn"));
  EXPECT_EQ("", UnquotableReason("été.vrn"));
  EXPECT_EQ("The file name \"a\"b.vrn\" holds a double quote (\"), which cannot be passed to the tools. Rename the file "
            "to use it.",
            UnquotableReason("a\"b.vrn"));
  EXPECT_NE(std::string::npos, UnquotableReason("a\nb.vrn").find("\"a?b.vrn\" holds a control character"));
}

// An input already of the output kind gets the New_ prefix, since swapping its extension would
// give back its own name. For a sequence, MakeOutputName drops the marks and the range, while
// ProposeOutputName keeps the marks, and the range as well when there is no extension to replace.
TEST(Names, OutputNames) {
  struct Case {
    const char* name;
    int kind;
    const char* make;     // MakeOutputName
    const char* propose;  // ProposeOutputName
  } cases[] = {
      {"a.vrn", kKindVrn, "New_a.vrn", "New_a.vrn"},
      {"A.VRN", kKindVrn, "New_A.VRN", "New_A.VRN"},  // extensions compare without case
      {"/home/u/a.vrn", kKindVrn, "/home/u/New_a.vrn", "/home/u/New_a.vrn"},  // prefix before the file part
      {"clip.avi", kKindVrn, "clip.vrn", "clip.vrn"},
      {"my clip.avi", kKindFlm, "my clip.flm", "my clip.flm"},
      {"shot??.tga*1-40", kKindVrn, "shot.vrn", "shot??.vrn"},
      {"shot??*1-40", kKindVrn, "shot.vrn", "shot??*1-40.vrn"},  // a sequence without extension
      {"clip", kKindAvi, "clip.avi", "clip.avi"},
      {"x.y/clip", kKindWav, "x.y/clip.wav", "x.y/clip.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.make, MakeOutputName(c.name, c.kind));
    EXPECT_EQ(c.propose, ProposeOutputName(c.name, c.kind));
  }
  // The kind constants select the entries, so constants and entries must stay in step.
  EXPECT_STREQ("*.tif;*.tiff", OutputKindAt(kKindTif).patterns);
  EXPECT_STREQ("scr", OutputKindAt(kKindScr).extension);
}

// Digits fill the marks from the right, across literal text: 12 in "s?_v?" puts 2 in the last mark
// and 1 in the first. Marks left over become 0, and digits left over widen the name at the
// leftmost mark.
TEST(Names, DigitTemplates) {
  EXPECT_EQ("a07.bmp", FillDigitTemplate("a??.bmp", 7));
  EXPECT_EQ("a123.bmp", FillDigitTemplate("a??.bmp", 123));
  EXPECT_EQ("img1020.bmp", FillDigitTemplate("img10??.bmp", 20));
  EXPECT_EQ("img101020.bmp", FillDigitTemplate("img10??.bmp", 1020));  // never cut: digits go in at the left
  EXPECT_EQ("s1_v2", FillDigitTemplate("s?_v?", 12));
  EXPECT_EQ("s0_v0", FillDigitTemplate("s?_v?", 0));
  EXPECT_EQ("x18446744073709551615", FillDigitTemplate("x?", UINT64_MAX));
}

// A folder of names, as an existence test.
struct Folder {
  std::set<std::string> files;
  // The lambda captures this, so the Folder must outlive the returned function; names added to the
  // set later are seen as well.
  ExistsFn fn() const {
    return [this](const std::string& n) { return files.count(n) != 0; };
  }
};

// Both ends are included. Width 0 leaves the numbers unpadded; width 4 turns 7 into 0007.
std::set<std::string> Range(const std::string& prefix, int first, int last, const std::string& suffix, int width) {
  std::set<std::string> out;
  for (int i = first; i <= last; ++i) {
    std::string d = std::to_string(i);
    if (static_cast<int>(d.size()) < width) d.insert(0, width - d.size(), '0');
    out.insert(prefix + d + suffix);
  }
  return out;
}

TEST(Sequences, UnpaddedSearch) {
  struct Case {
    const char* label;
    std::set<std::string> files;
    std::string name;
    std::string result;  // "" for none
  } cases[] = {
      {"shared digits stay", Range("img", 1001, 1020, ".bmp", 0), "img1005.bmp", "img10??.bmp*1-20"},
      {"version digits stay literal", {"scene1_v3.bmp", "scene2_v3.bmp"}, "scene1_v3.bmp", "scene?_v3.bmp*1-2"},
      {"numbers growing a digit", Range("shot", 8, 12, ".tga", 0), "shot9.tga", "shot?.tga*8-12"},
      {"a gap ends the run", [] {
         // With 6 left out, the run around 3 stops at 5, and 7 to 9 do not join it.
         auto s = Range("f", 1, 5, ".png", 0);
         auto t = Range("f", 7, 9, ".png", 0);
         s.insert(t.begin(), t.end());
         return s;
       }(), "f3.png", "f?.png*1-5"},
      {"no neighbour", {"single7.bmp"}, "single7.bmp", ""},
      {"no digit", {"clip.avi"}, "clip.avi", ""},
      {"UTF-8 around digits", Range("été ", 1, 3, ".bmp", 0), "été 2.bmp", "été ?.bmp*1-3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Folder f{c.files};
    std::optional<Sequence> s = FindSequence(c.name, f.fn());
    if (c.result.empty()) {
      // The streamed name is evaluated only when the check fails, which is when s holds a value.
      EXPECT_FALSE(s.has_value()) << s->name;
    } else {
      ASSERT_TRUE(s.has_value());
      EXPECT_EQ(c.result, s->name);
    }
  }
}

TEST(Sequences, LongDigitRunsAreCappedNotOverflowed) {
  // 25 digits: only the first 18 form the number; the rest stay literal.
  const std::string tail = "0000000.bmp";
  // The neighbour differs only in the last of the 18 counted digits, so the other 17 stay literal
  // and one mark with the range 5 to 6 remains.
  const std::string base = "x100000000000000005" + tail;
  Folder f{{base, "x100000000000000006" + tail}};
  std::optional<Sequence> s = FindSequence(base, f.fn());
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ("x10000000000000000?" + tail + "*5-6", s->name);
  // A padded run longer than 18 digits is no sequence.
  Folder g{{"y" + std::string(19, '1'), "y1" + std::string(18, '2')}};
  EXPECT_FALSE(FindPaddedSequence("y" + std::string(19, '1'), g.fn(), nullptr).has_value());
}

TEST(Sequences, PaddedSearchMarksMembersByName) {
  Folder f{Range("frame", 1, 30, ".tga", 4)};
  f.files.insert("aframe0002.tga");  // holds a member's name inside it: not a member
  std::vector<SelectedName> sel{{"frame0003.tga"}, {"aframe0002.tga"}, {"frame0031.tga"}, {"frame0030.tga"}};
  // Starting from 2, the run reaches down to 1 and up to 30, and the four padded digits give four
  // marks. The same call sets member on the selected names within the run, so 0030 is marked and
  // 0031 is not.
  std::optional<Sequence> s = FindPaddedSequence("frame0002.tga", f.fn(), &sel);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ("frame????.tga*1-30", s->name);
  EXPECT_EQ(1u, s->first);
  EXPECT_EQ(30u, s->last);
  EXPECT_TRUE(sel[0].member);
  EXPECT_FALSE(sel[1].member);
  EXPECT_FALSE(sel[2].member);
  EXPECT_TRUE(sel[3].member);
  // Padding matters: unpadded neighbours are not members.
  Folder g{{"p01.bmp", "p2.bmp"}};
  // The padded neighbour of p01 would be p02, and p2 is a different name. A null selection is
  // accepted when there is nothing to mark.
  EXPECT_FALSE(FindPaddedSequence("p01.bmp", g.fn(), nullptr).has_value());
  // The sequence's own name is empty here: the question takes the file from the first argument and
  // the range from first and last.
  EXPECT_EQ("File, \"a1.bmp\", appears to be part of a sequence of files (1 to 20).\nDo you want to treat the "
            "sequence as a single animation?",
            SequenceQuestion("a1.bmp", Sequence{"", 1, 20}));
}

}  // namespace
}  // namespace jexvideo
