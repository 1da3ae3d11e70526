// The list-file editor: a list of entries with their start, end and loop switches, built
// from the selection or loaded from a list file, saved through a temporary file.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QListWidget>

#include <string>

#include "programs/jexvideo/list_file.h"

namespace jexvideo {

class MainWindow;

class ListEditor : public QDialog {
 public:
  ListEditor(MainWindow& main, const std::string& selection);

  ListFileModel& model() { return model_; }
  QListWidget* list() { return list_; }
  QLineEdit* start_edit() { return edits_[0]; }
  QLineEdit* end_edit() { return edits_[1]; }
  QLineEdit* loop_edit() { return edits_[2]; }
  // "&Close": asks about a modified list; true when the dialog closed.
  bool CloseAsked();
  // "&Save As...": true when saved.
  bool SaveAs();
  void Add();
  void Remove();
  void Duplicate();
  void MoveUp();
  void MoveDown();

  void reject() override { CloseAsked(); }

 private:
  void Load(const std::string& selection);
  void Refill(size_t select);
  void ShowEntrySwitches();
  void UpdateEntry();
  bool Save();
  void AddNames(std::vector<std::string> names, bool ask_in_list);

  MainWindow& main_;
  ListFileModel model_;
  QListWidget* list_ = nullptr;
  QLineEdit* edits_[3] = {};
  int updating_ = 0;
};

}  // namespace jexvideo
