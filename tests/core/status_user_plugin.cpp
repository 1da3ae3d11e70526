// A stand-in user for end-to-end runs of the Qt tools: a generic Qt plugin that any Qt
// program loads when QT_PLUGIN_PATH holds the folder of this build and
// QT_QPA_GENERIC_PLUGINS=jexuser. It plays the steps of JEX_TEST_USER, comma-separated,
// one after the other, each as soon as the windows allow it:
//   cancel   clicks a visible "Cancel" button (the mnemonic's '&' aside)
//   done     clicks a visible "Done" button
//   press=T  clicks a visible button captioned T
//   close    asks the first visible tool window to close (its close box)
//   yes, no  answers the message box on the screen
//   go       waits for the file named by JEX_TEST_USER_GO (the test has seen what it wanted)
// A step whose moment does not come within JEX_TEST_USER_TIMEOUT_MS (default 60000) ends
// the program with status 99, so that a stuck run fails rather than hangs.
#include <QAbstractButton>
#include <QApplication>
#include <QFileInfo>
#include <QGenericPlugin>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

bool Plain(const QAbstractButton* b, const QString& text) {
  QString t = b->text();
  t.remove('&');
  return t == text;
}

QMessageBox* Box() { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }

// A top-level window of the tool: visible and not a message box.
QWidget* ToolWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && !qobject_cast<QMessageBox*>(w)) return w;
  return nullptr;
}

QAbstractButton* VisibleButton(const QString& text) {
  if (Box()) return nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible()) continue;
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
      if (b->isVisible() && b->isEnabled() && Plain(b, text)) return b;
  }
  return nullptr;
}

class User : public QObject {
 public:
  User() {
    const QString script = QString::fromLocal8Bit(qgetenv("JEX_TEST_USER"));
    steps_ = script.split(',', Qt::SkipEmptyParts);
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("JEX_TEST_USER_TIMEOUT_MS", &ok);
    timeout_ = std::chrono::milliseconds(ok && ms > 0 ? ms : 60000);
    since_ = std::chrono::steady_clock::now();
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this] { Tick(); });
    timer->start(20);
  }

 private:
  bool Do(const QString& step) {
    if (step == "cancel" || step == "done" || step.startsWith("press=")) {
      QAbstractButton* b = VisibleButton(step == "cancel" ? "Cancel" : step == "done" ? "Done" : step.mid(6));
      if (b) b->click();
      return b != nullptr;
    }
    if (step == "close") {
      QWidget* w = Box() ? nullptr : ToolWindow();
      if (w) w->close();
      return w != nullptr;
    }
    if (step == "yes" || step == "no") {
      QMessageBox* box = Box();
      QAbstractButton* b = box ? box->button(step == "yes" ? QMessageBox::Yes : QMessageBox::No) : nullptr;
      if (b) b->click();
      return b != nullptr;
    }
    if (step == "go") return QFileInfo::exists(QString::fromLocal8Bit(qgetenv("JEX_TEST_USER_GO")));
    std::fprintf(stderr, "jexuser: unknown step %s\n", qPrintable(step));
    std::_Exit(98);
  }

  void Tick() {
    if (next_ >= steps_.size()) return;
    if (Do(steps_[next_])) {
      ++next_;
      since_ = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - since_ > timeout_) {
      std::fprintf(stderr, "jexuser: step %s never came\n", qPrintable(steps_[next_]));
      std::_Exit(99);
    }
  }

  QStringList steps_;
  qsizetype next_ = 0;
  std::chrono::milliseconds timeout_{};
  std::chrono::steady_clock::time_point since_;
};

}  // namespace

class UserPlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "status_user_plugin.json")

 public:
  QObject* create(const QString& key, const QString&) override {
    return key.compare("jexuser", Qt::CaseInsensitive) == 0 ? new User : nullptr;
  }
};

#include "status_user_plugin.moc"
