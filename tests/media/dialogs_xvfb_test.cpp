// The media layer's Qt dialogs on a real X server (Xvfb), owned by another program's window:
// the X server records that window as the one each dialog is transient for.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/qt/media_dialogs_qt.h"
#include "tests/core/temp_folder.h"
#include "tests/support/run_program.h"

namespace {

namespace ui = jex::ui;

bool Have(const char* tool) {
  const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// The window a window is transient for, as the X server has it (0 when none).
xcb_window_t TransientFor(xcb_connection_t* c, xcb_window_t w) {
  xcb_get_property_reply_t* r =
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1), nullptr);
  xcb_window_t t = 0;
  if (r && xcb_get_property_value_length(r) == 4) t = *static_cast<xcb_window_t*>(xcb_get_property_value(r));
  free(r);
  return t;
}

// In the child on the X server: a plain X window made over a connection of its own stands
// for the owner; each dialog is answered once the server shows it transient for that window.
TEST(DialogsXvfb, TransientForAnotherProgramsWindow) {
  if (!std::getenv("JEX_XVFB_CHILD")) GTEST_SKIP() << "runs on the X server of OwnedOnAnXServer";
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t owner = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, owner, screen->root, 0, 0, 300, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, 0, nullptr);
  xcb_map_window(c, owner);
  xcb_flush(c);

  static int argc = 1;
  static char arg0[] = "dialogs_xvfb_test";
  static char* argv[] = {arg0, nullptr};
  auto* app = new QApplication(argc, argv);
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");

  // Ends the modal dialog named `name` once the server has it transient for the owner, or
  // after 30 s without.
  auto answer_when_owned = [&](const char* name, xcb_window_t* seen) {
    auto* timer = new QTimer(app);
    QObject::connect(timer, &QTimer::timeout, [=, ticks = 0]() mutable {
      auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!d || d->objectName() != name) return;
      *seen = TransientFor(c, xcb_window_t(d->winId()));
      if (*seen != owner && ++ticks < 1500) return;
      timer->stop();
      d->reject();
    });
    timer->start(20);
    return timer;
  };

  xcb_window_t codec_owner = 0, viewer_owner = 0;
  QTimer* t = answer_when_owned("codecDialog", &codec_owner);
  jex::avi::CodecChoice choice;
  EXPECT_EQ(ui::QtChooseCodec(owner, &choice), jex::avi::ChooserAnswer::kCancelled);
  delete t;
  EXPECT_EQ(codec_owner, owner);

  t = answer_when_owned("imageView", &viewer_owner);
  const uint8_t pixels[2 * 2 * 3] = {};
  ui::ViewPicture picture;
  picture.width = picture.height = 2;
  picture.bgr = pixels;
  EXPECT_EQ(ui::QtViewImage(owner, picture), ui::ViewResult::kClosed);
  delete t;
  EXPECT_EQ(viewer_owner, owner);

  delete app;  // before the exit handlers, which end Qt's own devices
  xcb_disconnect(c);
}

// Runs the test above in a child of its own on an Xvfb server.
TEST(DialogsXvfb, OwnedOnAnXServer) {
  if (std::getenv("JEX_XVFB_CHILD")) GTEST_SKIP() << "the child";
  if (!Have("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  TempFolder tmp;
  const char* lsan = std::getenv("LSAN_OPTIONS");
  const jex::test::RunResult r = jex::test::RunProgram(
      "sh",
      jex::test::OnXServer("800x600", {std::filesystem::read_symlink("/proc/self/exe").string(),
                                       "--gtest_filter=DialogsXvfb.TransientForAnotherProgramsWindow"}),
      {{"JEX_XVFB_CHILD", "1"},
       {"QT_QPA_PLATFORM", ""},
       {"DISPLAY", ""},
       {"WAYLAND_DISPLAY", ""},
       {"LSAN_OPTIONS", lsan ? lsan : ""},
       {"ASAN_OPTIONS", jex::test::AsanOptionsForX()}},
      tmp.path(), 180);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

}  // namespace
