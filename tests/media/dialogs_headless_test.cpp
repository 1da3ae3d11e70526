// The media layer's Qt dialogs where no display can be used: AVI output takes the last codec
// choice without asking and viewimage fails, and no Qt application is made; the same through
// libjexutil.so, which installs them.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <fstream>
#include <string>
#include <vector>

#include "jex_image.h"
#include "jex_sound.h"
#include "platform/avi/avi.h"
#include "platform/qt/media_dialogs_qt.h"
#include "tests/support/media_files.h"

namespace {

using media_test::TempDir;

using Create = OGFile* (*)(void*, const char*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                           MediaMessageFn, uint32_t, uint32_t);
using Put = void (*)(OGFile*, const uint8_t*, const uint8_t*);
using Close = uint64_t (*)(OGFile*);
using Alloc = int32_t (*)(imagedesc*, int32_t, int32_t, int32_t);
using Free = void (*)(imagedesc*);
using View = int32_t (*)(uint64_t, void*, void**, int32_t, int32_t, const imagedesc*);

// The calls, from this program's own copy of the libraries or from libjexutil.so.
struct Calls {
  // The defaults are the functions linked into this program; SharedLibrary replaces all six, so
  // that objects made by one copy are also used and freed by that copy.
  Create create = OGFileCreate;
  Put put = OGFilePut;
  Close close = OGFileClose;
  Alloc alloc = allocimage;
  Free release = freeimage;
  View view = viewimage;
};

class Headless : public ::testing::Test {
 protected:
  void SetUp() override {
    // Empty values leave Qt neither a platform nor a display to connect to, whatever the machine
    // running the test has.
    setenv("QT_QPA_PLATFORM", "", 1);
    setenv("DISPLAY", "", 1);
    setenv("WAYLAND_DISPLAY", "", 1);
    // Each test has a profile of its own, so the codec choice of the user running it is neither
    // read nor changed.
    setenv("JEXVIDEO_PROFILE", profile_.c_str(), 1);
    jex::ui::InstallQtMediaDialogs();
  }
  void TearDown() override {
    // Empty functions take the dialogs out again, so that they don't stay installed for whatever
    // runs next in the process.
    jex::avi::SetCodecChooser({});
    jex::ui::SetImageViewer({});
    unsetenv("JEXVIDEO_PROFILE");
  }

  // The video handler of an AVI written with the profile's codec choice, 0 when none was.
  uint32_t WriteAvi(const Calls& c, const char* profile_text) {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the create; opening it also cuts off the previous text.
    std::ofstream(profile_) << profile_text;
    const std::string name = dir_ / "out.avi";
    OGFile* o = c.create(nullptr, name.c_str(), 2, 15, 1, 32, 16, 32, nullptr, OGFILE_OVERWRITE, 32);
    if (!o) return 0;
    std::vector<uint8_t> f(32 * 16 * 4, 0x80);
    c.put(o, f.data(), nullptr);
    c.put(o, f.data(), nullptr);
    if (!c.close(o)) return 0;
    auto r = jex::avi::Reader::Open(name);
    return r.ok() ? (*r)->info((*r)->FindStream(jex::avi::kVideo, 0)).handler : 0;
  }

  void Check(const Calls& c) {
    EXPECT_EQ(WriteAvi(c, "[Jex Video Tools]\nAVICodec=MJPG\nAVIQuality=40\n"), jex::avi::kMjpg) << "the last choice";
    // With an empty profile the MJPG choice of the previous write must not live on in memory.
    const uint32_t raw = WriteAvi(c, "");
    EXPECT_TRUE(raw == jex::avi::kDib || raw == 0) << std::hex << raw;
    EXPECT_NE(raw, jex::avi::kMjpg);
    imagedesc im{};
    ASSERT_EQ(c.alloc(&im, 8, 8, 24), KIT_OK);
    EXPECT_EQ(c.view(0, nullptr, nullptr, 0, 0, &im), KIT_NO_DISPLAY);
    c.release(&im);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
  }

  TempDir dir_;
  // Members are initialised in the order they are declared, so this has to stay below dir_.
  std::string profile_ = dir_ / "profile.ini";
};

TEST_F(Headless, LastCodecChoiceAndNoViewer) { Check(Calls{}); }

TEST_F(Headless, SharedLibrary) {
  const char* bin = std::getenv("JEX_BINARY_DIR");
  const std::string lib = std::string(bin ? bin : ".") + "/lib/libjexutil.so";
  // RTLD_NOW makes an unresolved symbol fail here instead of at a later call, and RTLD_LOCAL keeps
  // the library's symbols from serving other lookups, so the calls are fetched by handle.
  void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) GTEST_SKIP() << "libjexutil.so is not built: " << dlerror();
  Calls c;
  c.create = reinterpret_cast<Create>(dlsym(h, "OGFileCreate"));
  c.put = reinterpret_cast<Put>(dlsym(h, "OGFilePut"));
  c.close = reinterpret_cast<Close>(dlsym(h, "OGFileClose"));
  c.alloc = reinterpret_cast<Alloc>(dlsym(h, "allocimage"));
  c.release = reinterpret_cast<Free>(dlsym(h, "freeimage"));
  c.view = reinterpret_cast<View>(dlsym(h, "viewimage"));
  ASSERT_TRUE(c.create && c.put && c.close && c.alloc && c.release && c.view);
  Check(c);
}

}  // namespace
