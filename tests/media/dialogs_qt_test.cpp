// The media layer's Qt dialogs on the offscreen platform, answered by a timer the way a user
// would: AVI output's codec dialog through OGFileCreate, and viewimage's window, each owned by
// the window it is given; and both as libjexutil.so installs them.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QImage>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "jex_image.h"
#include "jex_sound.h"
#include "platform/avi/avi.h"
#include "platform/qt/media_dialogs_qt.h"
#include "platform/qt/ui_qt.h"
#include "tests/support/media_files.h"
#include "tests/support/qt_watcher.h"

namespace {

namespace ui = jex::ui;
using media_test::Messages;
using media_test::TempDir;

using jex::test::Watcher;

// The program's own application, ended before the process exits: the one the back-end makes
// on first use is ended by an exit handler, after Qt's own devices are gone.
class Application : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char arg0[] = "dialogs_qt_test";
    static char* argv[] = {arg0, nullptr};
    app_ = new QApplication(argc, argv);
  }
  void TearDown() override { delete app_; }

 private:
  QApplication* app_ = nullptr;
};
[[maybe_unused]] ::testing::Environment* const application = ::testing::AddGlobalTestEnvironment(new Application);

QDialog* Shown(const char* name) {
  auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
  return d && d->objectName() == name ? d : nullptr;
}

class QtDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ui::QtDriver()->probe());
    setenv("JEXVIDEO_PROFILE", (dir_ / "profile.ini").c_str(), 1);
    ui::InstallQtMediaDialogs();
    // A window of the back-end to own the dialogs.
    owner_ = ui::QtDriver()->status_create("Owner", "Owner", {10, 10, 200, 100}, {10, 10, 60, 20}, "&Cancel");
    ASSERT_NE(owner_, 0u);
    owner_widget_ = ui::QtWidget(owner_);
    ASSERT_NE(owner_widget_, nullptr);
  }
  void TearDown() override {
    ui::QtDriver()->destroy(owner_);
    jex::avi::SetCodecChooser({});
    ui::SetImageViewer({});
    unsetenv("JEXVIDEO_PROFILE");
  }

  TempDir dir_;
  ui::Window owner_ = 0;
  QWidget* owner_widget_ = nullptr;
};

// What the codec dialog showed, and how it was answered.
struct CodecDialogSeen {
  bool shown = false;
  QWidget* parent = nullptr;
  QStringList items;
  int preset_row = -1, preset_quality = -1;
  bool quality_enabled = false;
};

std::function<bool()> AnswerCodecDialog(int row, int quality, bool ok, CodecDialogSeen* seen) {
  return [=] {
    QDialog* d = Shown("codecDialog");
    if (!d) return false;
    auto* codec = d->findChild<QComboBox*>("compressor");
    auto* q = d->findChild<QSpinBox*>("quality");
    auto* buttons = d->findChild<QDialogButtonBox*>();
    if (!codec || !q || !buttons) return false;
    seen->shown = true;
    seen->parent = d->parentWidget();
    for (int i = 0; i < codec->count(); ++i) seen->items << codec->itemText(i);
    seen->preset_row = codec->currentIndex();
    seen->preset_quality = q->value();
    seen->quality_enabled = q->isEnabled();
    codec->setCurrentIndex(row);
    q->setValue(quality);
    buttons->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    return true;
  };
}

// 8 frames of a smooth picture into name; the file's size, 0 when the create failed.
uint64_t WriteAvi(const std::string& name, void* parent) {
  const uint32_t w = 64, h = 48;
  OGFile* o = OGFileCreate(parent, name.c_str(), 8, 15, 1, w, h, w, Messages::Callback, OGFILE_OVERWRITE, 32);
  if (!o) return 0;
  std::vector<uint8_t> f(size_t(w) * h * 4);
  for (uint32_t k = 0; k < 8; ++k) {
    for (uint32_t i = 0; i < w * h; ++i) {
      f[i * 4] = uint8_t(i % w * 2 + k), f[i * 4 + 1] = uint8_t(i / w * 3), f[i * 4 + 2] = uint8_t(i % w + i / w);
    }
    OGFilePut(o, f.data(), nullptr);
  }
  return OGFileClose(o);
}

uint32_t Handler(const std::string& name) {
  auto r = jex::avi::Reader::Open(name);
  return r.ok() ? (*r)->info((*r)->FindStream(jex::avi::kVideo, 0)).handler : 0xFFFFFFFFu;
}

// The dialog offers the writer's codecs, starts from the last choice, and what is chosen
// there is what the file holds; Cancel fails the create and leaves the file as it was.
TEST_F(QtDialogs, CodecDialogChoosesAndRemembers) {
  const std::string name = dir_ / "out.avi";
  void* parent = reinterpret_cast<void*>(uintptr_t(owner_));
  const uint64_t raw_size = [&] {
    CodecDialogSeen seen;
    Watcher answer(AnswerCodecDialog(0, 50, true, &seen));
    const uint64_t size = WriteAvi(name, parent);
    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(seen.parent, owner_widget_) << "owned by the parent window";
    EXPECT_EQ(seen.items, (QStringList{"Full Frames (Uncompressed)", "Motion JPEG"}));
    EXPECT_EQ(seen.preset_row, 0) << "uncompressed at first";
    EXPECT_FALSE(seen.quality_enabled) << "quality is Motion JPEG's";
    return size;
  }();
  EXPECT_GT(raw_size, 8u * 64 * 48 * 3);
  EXPECT_NE(Handler(name), jex::avi::kMjpg);

  uint64_t sizes[2] = {};
  const int qualities[2] = {90, 20};
  for (int k = 0; k < 2; ++k) {
    CodecDialogSeen seen;
    Watcher answer(AnswerCodecDialog(1, qualities[k], true, &seen));
    sizes[k] = WriteAvi(name, parent);
    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(seen.preset_row, k == 0 ? 0 : 1) << "the last choice is offered";
    if (k == 1) {
      EXPECT_EQ(seen.preset_quality, 90);
      EXPECT_TRUE(seen.quality_enabled);
    }
    EXPECT_EQ(Handler(name), jex::avi::kMjpg);
  }
  EXPECT_GT(sizes[1], 0u);
  EXPECT_LT(sizes[0], raw_size / 2);
  EXPECT_LT(sizes[1], sizes[0]) << "the quality reaches the coder";

  const std::vector<uint8_t> before = media_test::ReadFile(name);
  CodecDialogSeen seen;
  Messages m;
  {
    Watcher answer(AnswerCodecDialog(0, 50, false, &seen));
    EXPECT_EQ(WriteAvi(name, nullptr), 0u);
  }
  EXPECT_TRUE(seen.shown);
  EXPECT_EQ(seen.parent, nullptr) << "no owner given";
  EXPECT_EQ(m.Count(MEDIA_MSG_ERROR, "Error creating the output AVI file."), 1u);
  EXPECT_EQ(media_test::ReadFile(name), before);
}

// A picture larger than the window: the window shows it scrolled to the start point, pixel
// for pixel, owned by the window given, until it is closed.
TEST_F(QtDialogs, ViewerShowsThePicture) {
  imagedesc im{};
  const int w = 1500, h = 1100;
  ASSERT_EQ(allocimage(&im, w, h, 24), KIT_OK);
  auto value = [](int x, int y) { return qRgb((x * 7 + y) & 255, (y * 5) & 255, (x ^ y) & 255); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = im.ibuff + size_t(h - 1 - y) * im.buffwidth + size_t(x) * 3;
      const QRgb v = value(x, y);
      p[0] = uint8_t(qBlue(v)), p[1] = uint8_t(qGreen(v)), p[2] = uint8_t(qRed(v));
    }
  const int sx = 300, sy = 200;
  bool shown = false;
  QWidget* parent = nullptr;
  QImage visible;
  QPoint scrolled;
  Watcher look([&] {
    QDialog* d = Shown("imageView");
    auto* area = d ? d->findChild<QScrollArea*>() : nullptr;
    if (!area || !d->isVisible()) return false;
    scrolled = {area->horizontalScrollBar()->value(), area->verticalScrollBar()->value()};
    if (scrolled != QPoint(sx, sy)) return false;
    shown = true;
    parent = d->parentWidget();
    visible = area->viewport()->grab().toImage();
    d->close();
    return true;
  });
  EXPECT_EQ(viewimage(owner_, nullptr, nullptr, sx, sy, &im), KIT_OK);
  freeimage(&im);
  ASSERT_TRUE(shown) << "scrolled to " << scrolled.x() << "," << scrolled.y();
  EXPECT_EQ(parent, owner_widget_);
  ASSERT_GT(visible.width(), 100);
  ASSERT_GT(visible.height(), 100);
  int wrong = 0;
  for (int y = 0; y < visible.height(); ++y)
    for (int x = 0; x < visible.width(); ++x) wrong += (visible.pixel(x, y) & 0xFFFFFF) != (value(x + sx, y + sy) & 0xFFFFFF);
  EXPECT_EQ(wrong, 0);
}

// A tool's worker thread asks: the dialog runs on the application's thread, which goes on
// handling its events, and the worker gets the answer.
TEST_F(QtDialogs, WorkerThreadWaitsForTheAnswer) {
  bool on_app_thread = false;
  Watcher answer([&] {
    QDialog* d = Shown("codecDialog");
    if (!d) return false;
    on_app_thread = QThread::currentThread() == QCoreApplication::instance()->thread();
    d->findChild<QComboBox*>("compressor")->setCurrentIndex(1);
    d->findChild<QSpinBox*>("quality")->setValue(33);
    d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    return true;
  });
  std::atomic<bool> done{false};
  bool chosen = false;
  jex::avi::CodecChoice choice;
  std::thread worker([&] {
    chosen = jex::avi::ChooseCodec(owner_, &choice);
    done = true;
    ui::QtDriver()->wake();
  });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!done && std::chrono::steady_clock::now() < give_up) ui::QtDriver()->pump(100);
  EXPECT_TRUE(done.load()) << "no answer within two minutes";
  while (!done) ui::QtDriver()->pump(100);  // the worker must end before the test does
  worker.join();
  EXPECT_TRUE(on_app_thread);
  EXPECT_TRUE(chosen);
  EXPECT_EQ(choice.codec, jex::avi::Codec::kMjpeg);
  EXPECT_EQ(choice.quality, 33);
}

// libjexutil.so installs both dialogs: without them its codec choice would not ask and its
// viewimage would find no display.
TEST_F(QtDialogs, SharedLibraryShowsThem) {
  const char* bin = std::getenv("JEX_BINARY_DIR");
  const std::string lib = std::string(bin ? bin : ".") + "/lib/libjexutil.so";
  void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) GTEST_SKIP() << "libjexutil.so is not built: " << dlerror();
  using Create = OGFile* (*)(void*, const char*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                             MediaMessageFn, uint32_t, uint32_t);
  using Alloc = int32_t (*)(imagedesc*, int32_t, int32_t, int32_t);
  using Free = void (*)(imagedesc*);
  using View = int32_t (*)(uint64_t, void*, void**, int32_t, int32_t, const imagedesc*);
  auto create = reinterpret_cast<Create>(dlsym(h, "OGFileCreate"));
  auto alloc = reinterpret_cast<Alloc>(dlsym(h, "allocimage"));
  auto release = reinterpret_cast<Free>(dlsym(h, "freeimage"));
  auto view = reinterpret_cast<View>(dlsym(h, "viewimage"));
  ASSERT_TRUE(create && alloc && release && view);

  CodecDialogSeen seen;
  {
    Watcher answer(AnswerCodecDialog(0, 50, false, &seen));
    EXPECT_EQ(create(nullptr, (dir_ / "lib.avi").c_str(), 2, 15, 1, 16, 16, 16, nullptr, OGFILE_OVERWRITE, 32), nullptr);
  }
  EXPECT_TRUE(seen.shown);

  imagedesc im{};
  ASSERT_EQ(alloc(&im, 32, 32, 8), KIT_OK);
  bool shown = false;
  {
    Watcher close([&] {
      QDialog* d = Shown("imageView");
      if (!d) return false;
      shown = true;
      d->close();
      return true;
    });
    EXPECT_EQ(view(0, nullptr, nullptr, 0, 0, &im), KIT_OK);
  }
  release(&im);
  EXPECT_TRUE(shown);
}

}  // namespace
