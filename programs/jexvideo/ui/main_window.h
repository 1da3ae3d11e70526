// The main window: a file browser kept open as a launcher. Play (the default button, Enter
// or a double-click) plays the selection and never closes the window; the buttons open the
// tools' dialogs. The folder, the tools' switch texts and the placement live in the profile.
#pragma once

#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QComboBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QWidget>

#include <map>
#include <memory>
#include <string>

#include "platform/link.h"
#include "programs/jexvideo/commands.h"
#include "programs/jexvideo/ui/qt_services.h"

namespace jexvideo {

// File types of the browser and the input choosers (index 0 is the first type).
struct FileType {
  const char* name;
  const char* patterns;
};
extern const FileType kFileTypes[6];

// The name filters of a file type (an index of kFileTypes) for a folder: the type's patterns,
// and where the type takes executables, the names of the folder's players that hold a movie of
// the type's formats (known by content, whatever their names).
QStringList FileTypeFilters(int type, const std::string& folder);

class MainWindow : public QWidget {
 public:
  // `start` is the command line's file or folder ("" for none).
  MainWindow(const std::string& program_folder, const std::string& start);
  ~MainWindow() override;

  FrontEnd& front_end() { return fe_; }
  QtServices& services() { return services_; }
  const std::string& path() const { return fe_.path; }
  // Shows a folder (absolute or relative to the current one).
  void ShowFolder(const std::string& folder);
  // The selection text: one name, or several names in double quotes.
  std::string Selection() const;
  void SetSelection(const std::string& text);
  // False, after a notice that says why, when a name of the selection cannot go to the tools.
  bool SelectionUsable();
  std::string& stored(const char* key) { return stored_[key]; }

  void Play();
  void AdvancedPlay(const std::string& selection);
  void RunCompressor(bool flimber);
  void RunMixer();
  void RunConverter();
  void OpenListEditor(const std::string& selection);
  // The EXE compiler for a player dialog's list and switches.
  void RunToExe(QWidget* owner, const std::vector<std::string>& names, const std::string& switches, bool vorn);
  void AskVersionCheck();
  void ShowAbout();

  // The file choosers: an output name for a kind, a folder, input files of a type (an index
  // of kFileTypes); "" when nothing was chosen.
  std::string ChooseOutput(const std::string& proposed, int kind, const QString& title);
  std::string ChooseFolder(const QString& title);
  std::string ChooseInputs(int type, bool several, const QString& title);
  // Chooser hooks (tests replace them): an output name for a kind, a folder, input files.
  std::function<std::string(const std::string& proposed, int kind, const QString& title)> choose_output;
  std::function<std::string(const QString& title)> choose_folder;
  std::function<std::string(int type, bool several, const QString& title)> choose_inputs;
  // Runs each tool dialog (tests answer it without showing it).
  std::function<int(class ToolDialog&)> run_dialog;
  std::function<void(class ListEditor&)> run_list_editor;

  QListView* view() { return view_; }
  QLineEdit* name_edit() { return name_; }
  QLabel* report_label() { return report_; }
  QPushButton* button(int id) { return buttons_.count(id) ? buttons_[id] : nullptr; }

 protected:
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void ReadProfile();
  void WriteProfile();
  void OnActivated(const QModelIndex& index);
  void OnSelectionChanged();
  // The name filters of the chosen file type (or of a typed wildcard) for the folder shown.
  void ApplyFileType();
  // A typed wildcard, with the folder in front of it, sets the list's filter as in a file dialog.
  void ApplyTypedFilter(const std::string& text);
  void StartLink();
  void TakeReports();
  int RunDialog(ToolDialog& d);
  // The selection of a tool that takes one input, or several one by one in batch mode: the
  // first name (a sequence when the user takes it as one).
  struct ToolInput {
    std::string selection, first;
    bool batch = false;
  };
  std::optional<ToolInput> TakeToolInput();
  // "Browse..." of an output edit: a folder, or a name of the kind (its extension dropped first).
  std::function<void(QLineEdit*)> BrowseOutput(bool folder, std::function<int()> kind, const QString& title);
  // "..." of a palette file.
  std::function<void(QLineEdit*)> BrowsePalette();

  QtServices services_;
  FrontEnd fe_;
  std::map<std::string, std::string> stored_;
  std::string hints_[2];  // the compressors' hint texts, kept while the program runs
  std::string start_;
  std::string refused_;  // why a selected name was left out of the name box
  QStringList typed_filter_;  // a typed wildcard's patterns, until a file type is chosen
  bool shown_once_ = false;
  bool profile_written_ = false;
  QFileSystemModel* model_ = nullptr;
  QListView* view_ = nullptr;
  QLineEdit* folder_ = nullptr;
  QLineEdit* name_ = nullptr;
  QComboBox* types_ = nullptr;
  QLabel* report_ = nullptr;
  std::map<int, QPushButton*> buttons_;
  jex::LinkServer link_;
  QSocketNotifier* link_notifier_ = nullptr;
  int x_ = 100, y_ = 100, w_ = 0, h_ = 0;
};

}  // namespace jexvideo
