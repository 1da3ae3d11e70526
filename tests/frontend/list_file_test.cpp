// The list-file model: load, entry switches, edits, and saves that never lose the old file.
#include "programs/jexvideo/list_file.h"

#include <gtest/gtest.h>

#include "tests/frontend/temp_folder.h"
#include "tests/support/run_program.h"

namespace jexvideo {
namespace {

using test::TempFolder;
using Slurp = std::string (*)(const std::filesystem::path&);
const Slurp kRead = jex::test::ReadWholeFile;

TEST(ListFile, SortingFoldsCaseOnlyFromThreeNames) {
  EXPECT_EQ((std::vector<std::string>{"a.avi", "B.avi", "c.avi"}), SortNames({"c.avi", "a.avi", "B.avi"}, 3));
  EXPECT_EQ((std::vector<std::string>{"c.avi", "a.avi"}), SortNames({"c.avi", "a.avi"}, 3));
  EXPECT_EQ((std::vector<std::string>{"a", "Z", "_x"}), SortNames({"Z", "_x", "a"}, 3));  // '_' sorts after 'Z'
  EXPECT_TRUE(IsListFileName("x.LST"));
  EXPECT_TRUE(IsListFileName("x.list\""));
  EXPECT_FALSE(IsListFileName("x.lsts"));
  // Saved lists get the extension that the main window and Play know them by.
  EXPECT_EQ("mylist.lst", WithListExtension("mylist"));
  EXPECT_EQ("my.films/mylist.lst", WithListExtension("my.films/mylist"));
  EXPECT_EQ("films.list", WithListExtension("films.list"));
}

TEST(ListFile, EntrySwitches) {
  EXPECT_EQ("clip.avi /S10", ListFileModel::WithSwitches("clip.avi", {"10", "", ""}));
  EXPECT_EQ("clip.avi", ListFileModel::WithSwitches("clip.avi /S10", {"", "", ""}));
  EXPECT_EQ("my clip.avi /S1 /E9 /L2", ListFileModel::WithSwitches("my clip.avi /s4 /l7", {"1", "9", "2"}));
  const EntrySwitches s = ListFileModel::Switches("a.avi /S5 /e7 /L3");
  EXPECT_EQ("5", s.start);
  EXPECT_EQ("7", s.end);
  EXPECT_EQ("3", s.loop);
  EXPECT_EQ("a.avi /S" + std::string(31, '9'), ListFileModel::WithSwitches("a.avi", {std::string(40, '9'), "", ""}));
}

TEST(ListFile, LoadEditSave) {
  TempFolder dir;
  dir.Write("in.lst", "a.avi\r\n" + dir.path() + "/b.avi /S3\r\n/other/c.avi\nd é.avi");
  ListFileModel m;
  ASSERT_TRUE(m.Load(dir / "in.lst"));
  EXPECT_EQ(dir.path() + "/", m.folder);
  EXPECT_EQ((std::vector<std::string>{"a.avi", "b.avi /S3", "/other/c.avi", "d é.avi"}), m.entries);
  EXPECT_FALSE(m.modified);
  EXPECT_EQ("List file editor - " + dir / "in.lst", m.Title());

  EXPECT_EQ(0u, m.MoveUp(0));  // the first entry stays
  EXPECT_FALSE(m.modified);
  EXPECT_EQ(3u, m.MoveDown(3));  // so does the last
  EXPECT_EQ(1u, m.MoveDown(0));
  EXPECT_EQ("b.avi /S3", m.entries[0]);
  EXPECT_TRUE(m.modified);
  m.SetSwitches(1, {"10", "", "2"});
  EXPECT_EQ("a.avi /S10 /L2", m.entries[1]);
  EXPECT_EQ(2u, m.Duplicate(2));
  EXPECT_EQ(m.entries[2], m.entries[3]);
  EXPECT_EQ(3u, m.Remove(4));  // the last one: the new last is selected
  ASSERT_TRUE(m.Save().ok());
  EXPECT_FALSE(m.modified);
  const std::string folder = dir.path() + "/";
  EXPECT_EQ(folder + "b.avi /S3\r\n" + folder + "a.avi /S10 /L2\r\n/other/c.avi\r\n/other/c.avi\r\n",
            kRead(dir / "in.lst"));
  // Reading it back gives the same entries.
  ListFileModel again;
  ASSERT_TRUE(again.Load(dir / "in.lst"));
  EXPECT_EQ(m.entries, again.entries);

  ListFileModel missing;
  EXPECT_FALSE(missing.Load(dir / "missing.lst"));
  EXPECT_TRUE(missing.entries.empty());
  EXPECT_EQ("List file editor - Untitled.lst", missing.Title());
}

TEST(ListFile, FailedSaveKeepsTheOldFileAndTheList) {
  TempFolder dir;
  dir.Write("keep.lst", "old.avi\r\n");
  ListFileModel m;
  ASSERT_TRUE(m.Load(dir / "keep.lst"));
  // Longer than a reader takes in one line: refused, never split.
  m.Add(std::string(300, 'x') + ".avi");
  jex::Status s = m.Save();
  EXPECT_FALSE(s.ok());
  EXPECT_NE(std::string::npos, s.message().find("255"));
  EXPECT_TRUE(m.modified);
  EXPECT_EQ("old.avi\r\n", kRead(dir / "keep.lst"));
  // A folder that cannot take the temporary file.
  m.entries = {"new.avi"};
  m.name = dir / "gone/keep.lst";
  EXPECT_FALSE(m.Save().ok());
  EXPECT_TRUE(m.modified);
  EXPECT_EQ("old.avi\r\n", kRead(dir / "keep.lst"));
  // No temporary file is left behind.
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
  EXPECT_EQ(1u, files);
}

}  // namespace
}  // namespace jexvideo
