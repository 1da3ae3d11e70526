// The sound and output header compiles as C on its own, and libjexutil.so exports its calls
// and reads sound through them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "jex_sound.h"
#include "tests/support/media_files.h"

namespace {

// An unset variable reads as an empty string, because building a std::string from a null pointer
// is undefined.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

TEST(SoundCApi, HeaderCompilesAsC) {
  const std::string src = Env("JEX_SOURCE_DIR");
  ASSERT_FALSE(src.empty());
  // The redirect sends the compiler's diagnostics into the pipe, so a failure can print them.
  const std::string command = "cc -std=c11 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I'" + src +
                              "/include' '" + src + "/tests/media/sfile_header_check.c' 2>&1";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  // Draining the pipe to its end before pclose keeps the compiler from blocking on a full pipe.
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << out;
}

TEST(SoundCApi, SharedLibraryReadsSound) {
  const std::string lib = Env("JEX_BINARY_DIR") + "/lib/libjexutil.so";
  void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) GTEST_SKIP() << "libjexutil.so is not built: " << dlerror();
  // EXPECT rather than ASSERT, so one run lists every missing export.
  for (const char* name : {"SFileOpen", "SFileGet", "SFileReset", "SFileClose", "SFileCommandLine", "SFileNextListEntry",
                           "CSFileOpen", "CSFileSetOutput", "CSFilePut", "CSFileClose", "CSFileCommandline",
                           "OGFileCreate", "OGFilePut", "OGFilePutSoundAmount", "OGFilePutSound", "OGFileClose"})
    EXPECT_NE(dlsym(h, name), nullptr) << name;
  media_test::TempDir dir;
  std::vector<uint8_t> raw(400);
  // Values wrap at 256, so byte 300 holds 44.
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i);
  ASSERT_TRUE(media_test::WriteFile(dir / "a.pcm", raw));
  // decltype takes the signature from the header without evaluating the name, so this needs no
  // link-time reference to the function.
  auto open = reinterpret_cast<decltype(&SFileOpen)>(dlsym(h, "SFileOpen"));
  auto get = reinterpret_cast<decltype(&SFileGet)>(dlsym(h, "SFileGet"));
  auto close = reinterpret_cast<decltype(&SFileClose)>(dlsym(h, "SFileClose"));
  SFile* s = open((dir / "a.pcm").c_str(), 0, 0, 0, 0, 0, 0, 8 * 8000, 0, 0, nullptr);
  ASSERT_NE(s, nullptr);
  std::vector<uint8_t> back(500);
  // Asking for 500 bytes of a 400-byte file must give the short count; the buffer is then cut to
  // 400 for the comparison.
  EXPECT_EQ(get(s, back.data(), 500), 400u);
  back.resize(400);
  EXPECT_EQ(back, raw);
  // Must come before dlclose, since the pointer leads into the library's code.
  close(s);
  dlclose(h);
}

}  // namespace
