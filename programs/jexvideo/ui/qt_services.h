// The window's services for the front end's commands: message boxes (notices are posted and
// shown from the event loop), the clipboard, modifier keys, detached program starts, MIME
// types, the batch editor link and the browser. Tests replace the boxes and the keys.
#pragma once

#include <QWidget>

#include <functional>
#include <string>

#include "programs/jexvideo/commands.h"

namespace jexvideo {

class QtServices : public Services {
 public:
  explicit QtServices(QWidget* owner) : owner_(owner) {}
  void set_front_end(FrontEnd* fe) { fe_ = fe; }

  void Notice(const std::string& text) override;
  // The same box over a dialog of the window, shown at once.
  void NoticeOver(QWidget* over, const std::string& text);
  Answer Ask(const std::string& caption, const std::string& text, bool with_cancel) override;
  void ShowCommand(const std::string& caption, const std::string& text) override;
  bool ModifierHeld() override;
  bool Start(const Command& command) override;
  std::string MimeTypeOf(const std::string& path) override;
  bool SendToBatchEditor(const std::vector<std::string>& lines) override;
  bool OpenUrl(const std::string& url) override;

  // Test hooks: when set, they replace the boxes and the keyboard.
  std::function<void(const std::string&)> notice_hook;
  std::function<Answer(const std::string&, const std::string&)> ask_hook;
  std::function<void(const std::string&, const std::string&)> command_hook;
  std::function<bool()> modifier_hook;
  // Told of every program started, with its process id.
  std::function<void(const Command&, int64_t pid)> started_hook;
  int batch_wait_ms = 1000;

 private:
  QWidget* owner_;
  FrontEnd* fe_ = nullptr;
};

}  // namespace jexvideo
