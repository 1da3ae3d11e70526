// The debug trace of section "Flimber", key "Debug" (low byte 1): read once per process, so
// this program sets its profile before the first open.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/flimber/flimber_test_util.h"

namespace {

TEST(FlimberTraceTest, OpenAndCloseAreTracedWhenTheProfileAsks) {
  const std::string profile = flimber_builder::TempPath("profile") + ".ini";
  std::ofstream(profile) << "[Flimber]\nDebug=257\n";
  ASSERT_EQ(setenv("JEXVIDEO_PROFILE", profile.c_str(), 1), 0);
  flimber_builder::File f;
  f.tree_data = {0};
  f.tree_sizes = {12, 12, 12, 12};
  f.frames.resize(1);
  const std::string path = flimber_builder::WriteTemp(flimber_builder::Build(f), "traced");
  testing::internal::CaptureStderr();
  auto r = FlimbOpen(FlimbSource::Name(path.c_str()));
  ASSERT_TRUE(r.ok()) << r.status().message();
  FlimbClose(*r);
  EXPECT_FALSE(FlimbOpen(FlimbSource::Name("/nonexistent.flm")).ok());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("FlimbOpen - file: " + path + "\n"), std::string::npos) << err;
  EXPECT_NE(err.find("FlimbOpen returned: "), std::string::npos) << err;
  EXPECT_NE(err.find("FlimbClose: "), std::string::npos) << err;
  EXPECT_NE(err.find("Couldn't open the Flimber file\r\n"), std::string::npos) << err;
}

}  // namespace
