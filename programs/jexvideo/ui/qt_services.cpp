/*
 * Answers the front end's requests through Qt: message boxes, keyboard state, detached programs
 * and lines for the batch editor. A hook that is set takes the place of its box or key query, so
 * the same calls can run without a user. SendToBatchEditor joins the pieces: its launch callback
 * runs the front end's command through Start, and trouble is reported through Notice. Until
 * set_front_end has been called that callback returns false.
 */
#include "programs/jexvideo/ui/qt_services.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QMimeDatabase>
#include <QPointer>
#include <QProcess>

#include "platform/url.h"
#include "programs/jexvideo/batch_link.h"

namespace jexvideo {

void QtServices::Notice(const std::string& text) {
  if (notice_hook) return notice_hook(text);
  // Shown from the event loop, as a posted message would be; the text travels by value.
  QPointer<QWidget> owner = owner_;
  const QString t = QString::fromStdString(text);
  QMetaObject::invokeMethod(
      owner_, [owner, t] { QMessageBox::critical(owner, QString::fromUtf8(kNoticeCaption), t); }, Qt::QueuedConnection);
}

void QtServices::NoticeOver(QWidget* over, const std::string& text) {
  if (notice_hook) return notice_hook(text);
  QMessageBox::critical(over, QString::fromUtf8(kNoticeCaption), QString::fromStdString(text));
}

Answer QtServices::Ask(const std::string& caption, const std::string& text, bool with_cancel) {
  if (ask_hook) return ask_hook(caption, text);
  QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
  if (with_cancel) buttons |= QMessageBox::Cancel;
  // With Yes and No alone, Escape counts as No; with Cancel added, Escape gives Cancel.
  const auto b = QMessageBox::question(owner_, QString::fromStdString(caption), QString::fromStdString(text), buttons);
  return b == QMessageBox::Yes ? Answer::kYes : b == QMessageBox::No ? Answer::kNo : Answer::kCancel;
}

void QtServices::ShowCommand(const std::string& caption, const std::string& text) {
  // Copied ahead of the hook, so the clipboard gets the text even when a hook replaces the box.
  if (QClipboard* c = QGuiApplication::clipboard()) c->setText(QString::fromStdString(text));
  if (command_hook) return command_hook(caption, text);
  QMessageBox::information(owner_, QString::fromStdString(caption), QString::fromStdString(text));
}

bool QtServices::ModifierHeld() {
  if (modifier_hook) return modifier_hook();
  // Asks for the keys as they are now; keyboardModifiers() would give the state at the last event
  // handled.
  return (QGuiApplication::queryKeyboardModifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) != 0;
}

bool QtServices::Start(const Command& command) {
  QStringList args;
  // argv[0] is left out because startDetached takes the program separately: {"x", "-a", "b"}
  // passes -a and b.
  for (size_t i = 1; i < command.argv.size(); ++i) args << QString::fromStdString(command.argv[i]);
  qint64 pid = 0;
  const bool ok = QProcess::startDetached(QString::fromStdString(command.program), args,
                                          QString::fromStdString(command.folder), &pid);
  if (ok && started_hook) started_hook(command, pid);
  return ok;
}

std::string QtServices::MimeTypeOf(const std::string& path) {
  return QMimeDatabase().mimeTypeForFile(QString::fromStdString(path)).name().toStdString();
}

bool QtServices::SendToBatchEditor(const std::vector<std::string>& lines) {
  bool start_failed = false;
  const jex::Status s = jexvideo::SendToBatchEditor(
      lines, [this] { return fe_ && Start(fe_->BatchEditorCommand()); }, &start_failed, batch_wait_ms);
  // A failed start has its own wording and hides the status message. With no lines to send, any
  // other error stays silent, though the caller still gets false.
  if (start_failed) Notice("Error loading the Jex scheduler.");
  else if (!s.ok() && !lines.empty()) Notice(s.message());
  return s.ok();
}

bool QtServices::OpenUrl(const std::string& url) { return jex::OpenUrl(url).ok(); }

}  // namespace jexvideo
