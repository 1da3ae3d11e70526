/*
 * Carries out the UI layer's driver calls with Qt widgets. A call that touches a window is taken
 * to the application's thread by OnQtThreadWait, finds its window by number in g_windows and acts
 * on the widget while the caller waits. The other way, clicks, close requests, minimising and
 * timer ticks become posted UI messages that carry the window's number. Pump has to run on the
 * application's thread, since it lets both the queued calls and the window events through.
 */
#include "platform/qt/ui_qt.h"

#include <xcb/xcb.h>

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QUiLoader>
#include <QWindow>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>

#include "platform/qt/icons.h"
#include "platform/qt/qt_thread.h"

namespace jex::ui {

namespace {

// --- the application object ------------------------------------------------------------

// The application object made here is never destroyed. A tool's main knows nothing of it,
// so it could only go at exit, after Qt's own globals (made on first use, so registered
// for destruction after it) have gone, and ~QApplication's clean-up routines use them.
QApplication* g_app = nullptr;
// A child of the application, so it goes when a program destroys its own; the pointer then reads
// null and Pump makes another.
QPointer<QTimer> g_pump_timer;

std::mutex g_app_mu;
bool g_app_made = false;  // made once, never again

}  // namespace

// A QApplication already there is accepted without the lock. The second look, under the lock,
// catches one made in between, so two callers cannot both make it. An application object of
// another kind gives false: widgets need a QApplication, and a process can hold one application
// object at a time.
bool EnsureQtApp() {
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) return true;
  std::lock_guard<std::mutex> lock(g_app_mu);
  if (QCoreApplication::instance() || g_app_made) return qobject_cast<QApplication*>(QCoreApplication::instance());
  g_app_made = true;
  // QApplication keeps references to argc and argv, so they have to live as long as it does.
  static int argc = 1;
  static char arg0[] = "jexutil";
  static char* argv[] = {arg0, nullptr};
  g_app = new QApplication(argc, argv);
  // Otherwise Qt would ask the application to quit when the last visible window closes.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(jex::qt::Icon(jex::qt::SuiteIcon::kVorn));  // message boxes without a window
  return true;
}

bool OnQtThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

// The probe goes first because the QApplication constructor ends the program when its platform
// cannot be opened.
bool QtAppReady() {
  return qobject_cast<QApplication*>(QCoreApplication::instance()) || (QtDriver()->probe() && EnsureQtApp());
}

std::mutex& QtPostingMutex() {
  static std::mutex m;
  return m;
}

namespace {

// --- windows ----------------------------------------------------------------------------

struct QtWin {
  // Reads null once Qt has deleted the widget; Find then treats the window as gone.
  QPointer<QWidget> widget;
  // Controls by command id.
  std::map<int, QPointer<QWidget>> items;
  // A child of the widget, made by the first StartTimer and deleted with the window.
  QTimer* timer = nullptr;
};

std::map<Window, QtWin> g_windows;  // GUI thread only
// X11 ids have 32 bits, so a number from here is never taken for one, even after its window has
// gone. Numbers only count up, so a stale handle does not hit a newer window.
Window g_next = Window(1) << 48;    // apart from the small numbers of owners

// Null for an unknown or destroyed window and for one whose widget Qt has deleted. The pointer
// holds until Destroy erases the entry, since a map does not move its nodes.
QtWin* Find(Window w) {
  auto it = g_windows.find(w);
  return it == g_windows.end() || !it->second.widget ? nullptr : &it->second;
}

class StatusWidget : public QWidget {
 public:
  explicit StatusWidget(Window id) : id_(id) {}
  QString status, subtitle;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(0xC0, 0xC0, 0xC0));
    p.setPen(Qt::black);
    const QFontMetrics fm(font());
    // drawText takes the baseline: in a window 108 pixels high the status text stands at 32 and
    // the subtitle at 99. Half the text's width is taken off the middle to centre it.
    p.drawText(width() / 2 - fm.horizontalAdvance(status) / 2, height() * 8 / 27, status);
    QFont small("MS Sans Serif");
    // QFontInfo gives the pixel size really in use, even when the window's font was set in points.
    small.setPixelSize(QFontInfo(font()).pixelSize());
    p.setFont(small);
    const QFontMetrics sm(small);
    p.drawText(width() / 2 - sm.horizontalAdvance(subtitle) / 2, height() * 11 / 12, subtitle);
  }
  void closeEvent(QCloseEvent* e) override {
    // An ignored close leaves the window open; it goes when Destroy is called.
    e->ignore();
    PostUiMessage({id_, kWmClose, 0, 0});
  }
  void changeEvent(QEvent* e) override {
    if (e->type() == QEvent::WindowStateChange) {
      // Other state changes, such as maximising, arrive here too. Comparing the old state with the
      // new one posts a message only on the way into or out of the minimised state.
      const bool was = static_cast<QWindowStateChangeEvent*>(e)->oldState() & Qt::WindowMinimized;
      if (isMinimized() && !was) PostUiMessage({id_, kWmSysCommand, kScMinimize, 0});
      if (!isMinimized() && was) PostUiMessage({id_, kWmSysCommand, kScRestore, 0});
    }
    QWidget::changeEvent(e);
  }

 private:
  Window id_;
};

// The top level of a loaded dialog: closing and the dialog's own accept and reject become
// messages for the shell, which alone decides when the dialog ends.
template <typename Base>
class ShellTop : public Base {
 public:
  explicit ShellTop(QWidget* parent) : Base(parent) {}
  // Zero until DialogCreate sets it, so nothing is posted while the dialog is still loading.
  Window id = 0;

 protected:
  // The base class is not called: QDialog's own handler would reject and hide the dialog.
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    if (id) PostUiMessage({id, kWmClose, 0, 0});
  }
};

class ShellDialog : public ShellTop<QDialog> {
 public:
  using ShellTop::ShellTop;
  // QDialog's accept() and reject() both end here, so Escape arrives as kIdCancel. The base done()
  // is left out, which keeps the dialog on screen until it is hidden or destroyed through the
  // driver.
  void done(int r) override {
    if (id) PostUiMessage({id, kWmCommand, uint64_t(r == QDialog::Accepted ? kIdOk : kIdCancel), 0});
  }
};

class ShellLoader : public QUiLoader {
 public:
  QWidget* top = nullptr;
  QWidget* createWidget(const QString& class_name, QWidget* parent, const QString& name) override {
    // Only the first widget without a parent is replaced by a shell class; its children, and a top
    // level of another class, come from QUiLoader.
    if (!parent && !top) {
      QWidget* w = nullptr;
      if (class_name == "QDialog") w = new ShellDialog(nullptr);
      if (class_name == "QWidget") w = new ShellTop<QWidget>(nullptr);
      if (w) {
        w->setObjectName(name);
        top = w;
        return w;
      }
    }
    return QUiLoader::createWidget(class_name, parent, name);
  }
};

// Null when the window is gone, the id is unknown or the control has been deleted.
QWidget* Item(Window w, int id) {
  QtWin* win = Find(w);
  if (!win) return nullptr;
  auto it = win->items.find(id);
  return it == win->items.end() ? nullptr : it->second.data();
}

// --- driver functions -------------------------------------------------------------------

bool Probe() {
  // An existing application object decides alone. Without one, the display is tried only if none
  // was made here before, as there is no second making.
  if (QCoreApplication* inst = QCoreApplication::instance()) return qobject_cast<QApplication*>(inst) != nullptr;
  return !g_app_made && QtDisplayReachable();
}

Metrics GetMetrics() {
  return OnQtThreadWait([] {
    Metrics m;
    const int title = QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
    // The caption button counts as square. A style that reports 24 gives 24 for both; one that
    // reports 0, or anything below 16, gives 18.
    m.caption_button_width = m.caption_height = title >= 16 ? title : 18;
    if (QScreen* s = QGuiApplication::primaryScreen()) {
      m.screen_width = s->geometry().width();
      m.screen_height = s->geometry().height();
    }
    return m;
  });
}

Window StatusCreate(const std::string& class_name, const std::string& title, const Rect& r, const Rect& b,
                    const std::string& button_text) {
  // Capturing by reference is sound because the caller stays blocked until the lambda has run.
  return OnQtThreadWait([&]() -> Window {
    const Window id = g_next++;
    auto* w = new StatusWidget(id);
    w->setObjectName(QString::fromStdString(class_name));
    // CustomizeWindowHint turns off the default decorations, so just the listed ones appear and
    // there is no maximise button.
    w->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                      Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    w->setWindowTitle(QString::fromStdString(title));
    w->setWindowIcon(jex::qt::Icon(jex::qt::SuiteIcon::kStatus));
    w->setGeometry(r.x, r.y, r.width, r.height);
    // The button is placed in fixed pixels, so the window must not be resized.
    w->setFixedSize(r.width, r.height);
    auto* button = new QPushButton(QString::fromStdString(button_text), w);
    button->setGeometry(b.x, b.y, b.width, b.height);
    button->setDefault(true);
    // The lambda holds the number and not the widget, so the message stays harmless to look up
    // after the window has gone.
    QObject::connect(button, &QPushButton::clicked, [id] { PostUiMessage({id, kWmCommand, uint64_t(kIdCancel), 0}); });
    QtWin& win = g_windows[id];
    win.widget = w;
    win.items[kIdCancel] = button;
    return id;
  });
}

void StatusTexts(Window w, const std::string& status, const std::string& subtitle) {
  OnQtThreadWait([&] {
    QtWin* win = Find(w);
    // Find also accepts a dialog's number; the cast lets only status windows through.
    auto* sw = win ? dynamic_cast<StatusWidget*>(win->widget.data()) : nullptr;
    if (!sw) return;
    sw->status = QString::fromStdString(status);
    sw->subtitle = QString::fromStdString(subtitle);
    // This only schedules the repaint, which happens when events are next processed.
    sw->update();
  });
}

// Loads a .ui file into a window that stays hidden until Show. On failure it returns 0 and leaves
// *caption and *geometry as they were.
Window DialogCreate(const std::string& ui_file, std::string* caption, Rect* geometry) {
  return OnQtThreadWait([&]() -> Window {
    QFile file(QString::fromStdString(ui_file));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    ShellLoader loader;
    QWidget* top = loader.load(&file, nullptr);
    if (!top) return 0;
    // An icon set in the .ui file takes precedence.
    if (!top->testAttribute(Qt::WA_SetWindowIcon)) top->setWindowIcon(jex::qt::Icon(jex::qt::SuiteIcon::kVorn));
    const Window id = g_next++;
    // The two shell classes are separate branches, so at most one of these casts succeeds.
    if (auto* d = dynamic_cast<ShellDialog*>(top)) d->id = id;
    if (auto* t = dynamic_cast<ShellTop<QWidget>*>(top)) t->id = id;
    QtWin& win = g_windows[id];
    win.widget = top;
    // A control is known to the driver by its "id" property. If two share an id, the later one
    // found keeps it.
    for (QWidget* child : top->findChildren<QWidget*>()) {
      const QVariant v = child->property("id");
      if (v.isValid()) win.items[v.toInt()] = child;
    }
    for (QDialogButtonBox* box : top->findChildren<QDialogButtonBox*>()) {
      // Connections from the file would lead to accept() or reject() and post a second message
      // through done(); the buttons are connected one by one below instead.
      QObject::disconnect(box, &QDialogButtonBox::accepted, nullptr, nullptr);
      QObject::disconnect(box, &QDialogButtonBox::rejected, nullptr, nullptr);
      for (QAbstractButton* b : box->buttons()) {
        const auto role = box->buttonRole(b);
        const int bid = role == QDialogButtonBox::AcceptRole ? kIdOk : role == QDialogButtonBox::RejectRole ? kIdCancel : 0;
        // An id given in the file, or an earlier button of the same role, keeps its place. Buttons
        // with other roles get no number here.
        if (bid && !win.items.count(bid)) win.items[bid] = b;
      }
    }
    for (auto& [item_id, item] : win.items) {
      if (auto* b = qobject_cast<QAbstractButton*>(item.data())) {
        const int cmd = item_id;
        // The command carries the low 16 bits of the id, so -1 is posted as 65535.
        QObject::connect(b, &QAbstractButton::clicked, [id, cmd] { PostUiMessage({id, kWmCommand, uint64_t(uint16_t(cmd)), 0}); });
      }
    }
    *caption = top->windowTitle().toStdString();
    QSize size = top->size();
    // A form without a usable size takes the one its layout suggests.
    if (size.isEmpty()) size = top->sizeHint();
    *geometry = Rect{top->x(), top->y(), size.width(), size.height()};
    return id;
  });
}

bool SetItemText(Window w, int id, const std::string& text) {
  return OnQtThreadWait([&] {
    QWidget* item = Item(w, id);
    const QString t = QString::fromStdString(text);
    // A cast of null gives null, so a missing control falls through to false. QAbstractButton
    // covers check boxes and radio buttons as well as push buttons.
    if (auto* b = qobject_cast<QAbstractButton*>(item)) {
      b->setText(t);
    } else if (auto* l = qobject_cast<QLabel*>(item)) {
      l->setText(t);
    } else if (auto* e = qobject_cast<QLineEdit*>(item)) {
      e->setText(t);
    } else if (auto* p = qobject_cast<QPlainTextEdit*>(item)) {
      p->setPlainText(t);
    } else if (auto* te = qobject_cast<QTextEdit*>(item)) {
      te->setPlainText(t);
    } else if (auto* c = qobject_cast<QComboBox*>(item)) {
      // In a box that is not editable this selects the matching entry; a text not in the list
      // changes nothing, yet the result is still true.
      c->setCurrentText(t);
    } else if (auto* g = qobject_cast<QGroupBox*>(item)) {
      g->setTitle(t);
    } else {
      return false;
    }
    return true;
  });
}

// Tries the same control types as SetItemText; on false *text is untouched.
bool GetItemText(Window w, int id, std::string* text) {
  return OnQtThreadWait([&] {
    QWidget* item = Item(w, id);
    QString t;
    if (auto* b = qobject_cast<QAbstractButton*>(item)) {
      t = b->text();
    } else if (auto* l = qobject_cast<QLabel*>(item)) {
      t = l->text();
    } else if (auto* e = qobject_cast<QLineEdit*>(item)) {
      t = e->text();
    } else if (auto* p = qobject_cast<QPlainTextEdit*>(item)) {
      t = p->toPlainText();
    } else if (auto* te = qobject_cast<QTextEdit*>(item)) {
      t = te->toPlainText();
    } else if (auto* c = qobject_cast<QComboBox*>(item)) {
      t = c->currentText();
    } else if (auto* g = qobject_cast<QGroupBox*>(item)) {
      t = g->title();
    } else {
      return false;
    }
    *text = t.toStdString();
    return true;
  });
}

void FocusDefault(Window w) {
  OnQtThreadWait([&] {
    QtWin* win = Find(w);
    if (!win) return;
    // An enabled default button gets the focus; failing that, the first enabled child that accepts
    // focus does.
    for (QPushButton* b : win->widget->findChildren<QPushButton*>()) {
      if (b->isDefault() && b->isEnabled()) {
        b->setFocus();
        return;
      }
    }
    for (QWidget* c : win->widget->findChildren<QWidget*>()) {
      if (c->focusPolicy() != Qt::NoFocus && c->isEnabled()) {
        c->setFocus();
        return;
      }
    }
  });
}

void StartTimer(Window w, uint32_t id, uint32_t ms) {
  OnQtThreadWait([&] {
    QtWin* win = Find(w);
    if (!win) return;
    if (!win->timer) {
      // The timer repeats, and there is one per window: a later call restarts it with the new
      // interval.
      win->timer = new QTimer(win->widget);
      QObject::connect(win->timer, &QTimer::timeout, [w, id] { PostUiMessage({w, kWmTimer, id, 0}); });
    }
    // QTimer takes an int, so 3000000000 ms is cut to 2147483647 instead of turning negative.
    win->timer->start(static_cast<int>(ms > 0x7FFFFFFF ? 0x7FFFFFFF : ms));
  });
}

void Show(Window w, int show_command) {
  OnQtThreadWait([&] {
    QtWin* win = Find(w);
    if (!win) return;
    QWidget* widget = win->widget;
    switch (show_command) {
      case kSwHide:
        widget->hide();
        break;
      case kSwShowMinimized:
        widget->showMinimized();
        break;
      case kSwShowMaximized:
        widget->showMaximized();
        break;
      default:
        // A minimised window is left as it is, not brought back up.
        if (widget->isMinimized()) break;
        widget->show();
        widget->raise();
        widget->activateWindow();
    }
  });
}

// Qt counts a minimised window as visible, so this can be true together with IsMinimised.
bool IsVisible(Window w) {
  return OnQtThreadWait([&] {
    QtWin* win = Find(w);
    return win && win->widget->isVisible();
  });
}

bool IsMinimised(Window w) {
  return OnQtThreadWait([&] {
    QtWin* win = Find(w);
    return win && win->widget->isMinimized();
  });
}

void SetTitle(Window w, const std::string& title) {
  OnQtThreadWait([&] {
    if (QtWin* win = Find(w)) win->widget->setWindowTitle(QString::fromStdString(title));
  });
}

void Move(Window w, int x, int y) {
  OnQtThreadWait([&] {
    if (QtWin* win = Find(w)) win->widget->move(x, y);
  });
}

void FocusItem(Window w, int id) {
  OnQtThreadWait([&] {
    if (QWidget* item = Item(w, id)) item->setFocus();
  });
}

void Destroy(Window w) {
  OnQtThreadWait([&] {
    auto it = g_windows.find(w);
    if (it == g_windows.end()) return;
    QWidget* widget = it->second.widget;
    // The entry goes first, so whatever the deletion sets off no longer finds the window. The
    // controls and the timer are children and go with the widget.
    g_windows.erase(it);
    delete widget;
  });
}

bool OwnerRect(Window owner, Rect* rect) {
  return OnQtThreadWait([&] {
    QRect r;
    if (QtWin* win = Find(owner)) {
      r = win->widget->frameGeometry();
    } else if (QGuiApplication::platformName() == "xcb" && owner <= 0xFFFFFFFFu) {
      std::unique_ptr<QWindow> foreign(QWindow::fromWinId(static_cast<WId>(owner)));
      if (foreign) r = foreign->geometry();
    }
    // Covers an owner that was not found as well as one without extent; *rect is then unchanged.
    if (r.isEmpty()) return false;
    *rect = Rect{r.x(), r.y(), r.width(), r.height()};
    return true;
  });
}

int MessageBoxQt(const MessageBoxSpec& spec) {
  return OnQtThreadWait([&] {
    // An owner that is not a window of this back-end gives a box without a parent.
    QtWin* parent = Find(spec.owner);
    QMessageBox box(parent ? parent->widget.data() : nullptr);
    box.setWindowTitle(QString::fromStdString(spec.caption));
    box.setText(QString::fromStdString(spec.text));
    box.setIcon(spec.icon == Icon::kError      ? QMessageBox::Critical
                : spec.icon == Icon::kQuestion ? QMessageBox::Question
                                               : QMessageBox::Information);
    std::vector<QMessageBox::StandardButton> order;
    switch (spec.buttons) {
      case Buttons::kOk: order = {QMessageBox::Ok}; break;
      case Buttons::kOkCancel: order = {QMessageBox::Ok, QMessageBox::Cancel}; break;
      case Buttons::kYesNo: order = {QMessageBox::Yes, QMessageBox::No}; break;
      case Buttons::kYesNoCancel: order = {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel}; break;
    }
    for (auto b : order) box.addButton(b);
    // The index counts within the order above: for kYesNo, 1 means No, while -1 or 2 falls back to
    // the first button, Yes.
    const size_t def = spec.default_button >= 0 && size_t(spec.default_button) < order.size() ? spec.default_button : 0;
    box.setDefaultButton(order[def]);
    // This runs an event loop of its own, so calls queued by other threads are still served while
    // the box is open.
    box.exec();
    // When no button was clicked, standardButton gives NoButton, which ends in the default as
    // kIdCancel.
    switch (box.standardButton(box.clickedButton())) {
      case QMessageBox::Ok: return kIdOk;
      case QMessageBox::Yes: return kIdYes;
      case QMessageBox::No: return kIdNo;
      default: return kIdCancel;
    }
  });
}

// Handles events on the application's thread and returns false on another. With wait_ms at 0 or
// below it takes only what is pending; otherwise it sleeps until something arrives or the time is
// up.
bool Pump(int wait_ms) {
  if (!EnsureQtApp() || !OnQtThread()) return false;
  if (wait_ms <= 0) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return true;
  }
  if (!g_pump_timer) {
    g_pump_timer = new QTimer(QCoreApplication::instance());
    g_pump_timer->setSingleShot(true);
  }
  // Waiting for events has no time limit of its own; the timer running out is the event that ends
  // it.
  g_pump_timer->start(wait_ms);
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  // An earlier event leaves the timer running, and it would wake a later wait for nothing.
  g_pump_timer->stop();
  return true;
}

// Works from any thread, as wakeUp() is thread-safe; it makes a waiting Pump return without
// posting a message.
void Wake() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance(app->thread())) d->wakeUp();
}

// Designated initialisers have to follow the order in which Driver declares its fields.
const Driver kQt = {
    .name = "qt",
    .probe = Probe,
    .metrics = GetMetrics,
    .status_create = StatusCreate,
    .status_texts = StatusTexts,
    .dialog_create = DialogCreate,
    .set_item_text = SetItemText,
    .get_item_text = GetItemText,
    .focus_default = FocusDefault,
    .start_timer = StartTimer,
    .show = Show,
    .is_visible = IsVisible,
    .is_minimised = IsMinimised,
    .set_title = SetTitle,
    .move = Move,
    .focus_item = FocusItem,
    .destroy = Destroy,
    .owner_rect = OwnerRect,
    .message_box = MessageBoxQt,
    .pump = Pump,
    .wake = Wake,
};

}  // namespace

const Driver* QtDriver() { return &kQt; }

bool QtDisplayReachable() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  // Only the start of the name is compared, so "xcb;wayland" goes on to the display test, while
  // "offscreen" is accepted untested.
  if (platform && *platform && std::string(platform).rfind("xcb", 0) != 0) return true;  // the user's choice
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);  // Qt would end the program if none answers
  // xcb_connect returns an object even when it fails, so the error has to be asked for, and the
  // object is released either way.
  const bool ok = xcb_connection_has_error(c) == 0;
  xcb_disconnect(c);
  return ok;
}

// Reads g_windows directly without changing threads, so the caller must already be on the
// application's thread.
QWidget* QtWidget(Window w) {
  QtWin* win = Find(w);
  return win ? win->widget.data() : nullptr;
}

}  // namespace jex::ui
