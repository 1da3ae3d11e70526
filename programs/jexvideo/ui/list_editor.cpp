/*
 * Runs a dialog over a ListFileModel. The model holds the entries; the list widget is a copy that
 * Refill rebuilds after entries are added, removed or moved, and the three edits show the switches
 * of the current row. Typing in an edit goes back to the model and then into the row's text. As
 * filling widgets sets off the same signals as typing, updating_ counts the fills in progress and
 * UpdateEntry stays out while it is above zero. Closing passes through CloseAsked, which offers to
 * save a modified list.
 */
#include "programs/jexvideo/ui/list_editor.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "programs/jexvideo/naming.h"
#include "programs/jexvideo/ui/main_window.h"

namespace jexvideo {

ListEditor::ListEditor(MainWindow& main, const std::string& selection) : QDialog(&main), main_(main) {
  auto* top = new QVBoxLayout(this);
  auto* group = new QGroupBox(tr(" List &file contents: "));
  auto* gl = new QVBoxLayout(group);
  list_ = new QListWidget;
  gl->addWidget(list_);
  top->addWidget(group, 1);
  auto* form = new QFormLayout;
  const char* labels[3] = {"S&tart frame/ms:", "&End:", "T&imes to loop:"};
  for (int i = 0; i < 3; ++i) {
    edits_[i] = new QLineEdit;
    edits_[i]->setMaxLength(31);
    // An empty text and a lone "-" also match, so UpdateEntry can receive either while a number is
    // being typed.
    edits_[i]->setValidator(new QRegularExpressionValidator(QRegularExpression("-?[0-9]*"), edits_[i]));
    form->addRow(tr(labels[i]), edits_[i]);
    // textChanged fires for setText as well as for typing, which is why ShowEntrySwitches must
    // raise updating_ before it fills the edits.
    connect(edits_[i], &QLineEdit::textChanged, this, [this] { UpdateEntry(); });
  }
  top->addLayout(form);
  auto* row = new QHBoxLayout;
  auto add = [&](const char* caption, std::function<void()> fn) {
    auto* b = new QPushButton(tr(caption));
    b->setAutoDefault(false);
    row->addWidget(b);
    connect(b, &QPushButton::clicked, this, fn);
    return b;
  };
  add("&Close", [this] { CloseAsked(); })->setDefault(true);
  add("&Save As...", [this] { SaveAs(); });
  add("&Help", [this] { main_.front_end().OpenHelpTopic("mal"); });
  add("&Add...", [this] { Add(); });
  add("&Remove", [this] { Remove(); });
  add("Du&plicate", [this] { Duplicate(); });
  add("Move &up", [this] { MoveUp(); });
  add("Move &down", [this] { MoveDown(); });
  top->addLayout(row);
  connect(list_, &QListWidget::currentRowChanged, this, [this] { ShowEntrySwitches(); });
  resize(560, 420);
  // Comes last, because Load fills list_ and edits_ and needs them all to exist.
  Load(selection);
}

// Adds names in order. With ask_in_list, a sequence found among them is offered as one entry: for
// a001, a002 and b, a yes on a001 adds the sequence's name, drops a002 if the search marked it as
// a member, and goes on with b.
void ListEditor::AddNames(std::vector<std::string> names, bool ask_in_list) {
  FrontEnd& fe = main_.front_end();
  std::vector<SelectedName> rest;
  for (std::string& n : names) rest.push_back({std::move(n), false});
  for (size_t i = 0; i < rest.size(); ++i) {
    std::string name = rest[i].name;
    if (!ask_in_list) {
      fe.AskSequence(name);
      model_.Add(name);
      continue;
    }
    if (rest[i].member) {  // a member of a declined sequence: added as it is
      model_.Add(name);
      continue;
    }
    // The search marks members in this copy only; rest changes only once the user has answered.
    std::vector<SelectedName> later(rest.begin() + static_cast<ptrdiff_t>(i) + 1, rest.end());
    std::optional<Sequence> s =
        FindPaddedSequence(name, [&](const std::string& n) { return fe.Exists(n); }, &later);
    if (s && fe.services().Ask(kSequenceCaption, SequenceQuestion(name, *s), false) == Answer::kYes) {
      model_.Add(s->name);
      // The sequence's other selected members are part of it now.
      std::vector<SelectedName> kept(rest.begin(), rest.begin() + static_cast<ptrdiff_t>(i) + 1);
      // Everything up to i is kept, so the loop's index still points at the name just handled and
      // the next pass takes the first survivor.
      for (SelectedName& l : later)
        if (!l.member) kept.push_back(l);
      rest = std::move(kept);
      continue;
    }
    // After a no the marks are carried over, so the later members are added without the same
    // question coming up again.
    for (size_t j = 0; j < later.size(); ++j) rest[i + 1 + j].member = later[j].member;
    model_.Add(name);
  }
}

// A list file as the first sorted name is loaded alone and the other names are ignored. Other
// names start a new list, marked modified so that closing offers to save it.
void ListEditor::Load(const std::string& selection) {
  ++updating_;
  const std::vector<std::string> names = SortNames(SplitSelection(selection), 3);
  if (!names.empty() && IsListFileName(names[0])) {
    model_.Load(JoinPath(main_.path(), names[0]));
  } else if (!names.empty()) {
    // Adds a slash only where one is lacking: "/films" becomes "/films/", while "/" and an empty
    // path stay as they are.
    model_.folder = main_.path() + (main_.path().empty() || main_.path().back() == '/' ? "" : "/");
    AddNames(names, true);
    model_.modified = true;
  } else {
    model_.folder = main_.path() + "/";
  }
  setWindowTitle(QString::fromStdString(model_.Title()));
  Refill(0);
  --updating_;
}

void ListEditor::Refill(size_t select) {
  ++updating_;
  list_->clear();
  for (const std::string& e : model_.entries) list_->addItem(QString::fromStdString(e));
  // The row is held within the list: 5 asked of 3 entries selects row 2. An empty list gets no
  // row, and size() - 1 is not reached.
  if (!model_.entries.empty()) list_->setCurrentRow(static_cast<int>(std::min(select, model_.entries.size() - 1)));
  --updating_;
  ShowEntrySwitches();
}

// Runs inside Refill too, so updating_ is a counter: a plain flag cleared here would let
// UpdateEntry in before Refill had finished.
void ListEditor::ShowEntrySwitches() {
  ++updating_;
  const int row = list_->currentRow();
  EntrySwitches s;
  if (row >= 0 && static_cast<size_t>(row) < model_.entries.size()) s = ListFileModel::Switches(model_.entries[row]);
  edits_[0]->setText(QString::fromStdString(s.start));
  edits_[1]->setText(QString::fromStdString(s.end));
  edits_[2]->setText(QString::fromStdString(s.loop));
  --updating_;
}

// Only a user's edit gets past the first test. All three switches are written together, then the
// row's text is taken back from the model.
void ListEditor::UpdateEntry() {
  if (updating_ > 0) return;
  const int row = list_->currentRow();
  if (row < 0) return;
  model_.SetSwitches(static_cast<size_t>(row), {edits_[0]->text().toStdString(), edits_[1]->text().toStdString(),
                                                edits_[2]->text().toStdString()});
  ++updating_;
  list_->item(row)->setText(QString::fromStdString(model_.entries[static_cast<size_t>(row)]));
  --updating_;
}

void ListEditor::Add() {
  const std::string chosen = main_.ChooseInputs(0, true, tr("Choose the files to add..."));
  if (chosen.empty()) return;
  AddNames(SortNames(SplitSelection(chosen), 3), false);
  // Selects the last entry. Should the list still be empty, the subtraction wraps, but Refill
  // doesn't use the number then.
  Refill(model_.entries.size() - 1);
}

// For this and the next three, the model makes the change and returns the row to select; no
// current row (-1) is passed as 0.
void ListEditor::Remove() { Refill(model_.Remove(static_cast<size_t>(std::max(list_->currentRow(), 0)))); }
void ListEditor::Duplicate() { Refill(model_.Duplicate(static_cast<size_t>(std::max(list_->currentRow(), 0)))); }
void ListEditor::MoveUp() { Refill(model_.MoveUp(static_cast<size_t>(std::max(list_->currentRow(), 0)))); }
void ListEditor::MoveDown() { Refill(model_.MoveDown(static_cast<size_t>(std::max(list_->currentRow(), 0)))); }

bool ListEditor::Save() {
  const jex::Status s = model_.Save();
  setWindowTitle(QString::fromStdString(model_.Title()));
  if (!s.ok()) {
    main_.services().Notice(s.message());
    return false;
  }
  return true;
}

bool ListEditor::SaveAs() {
  std::string proposed = model_.name;
  if (proposed.empty()) proposed = JoinPath(main_.path(), "untitled");
  const std::string chosen =
      main_.ChooseOutput(ProposeOutputName(proposed, kKindLst), kKindLst, tr("Choose the output list filename..."));
  if (chosen.empty()) return false;
  model_.name = JoinPath(main_.path(), WithListExtension(chosen));
  return Save();
}

bool ListEditor::CloseAsked() {
  if (model_.modified) {
    const Answer a = main_.services().Ask("Save?", "You have changed this list file, would you like to save it?", true);
    if (a == Answer::kCancel) return false;
    // A cancelled file chooser counts as a failed save here, since SaveAs returns false for both.
    if (a == Answer::kYes) {
      // A failed save keeps the dialog and the list.
      if (model_.name.empty() ? !SaveAs() : !Save()) return false;
    }
  }
  // done() is called directly because reject() is overridden to come back to this method and would
  // never end.
  done(QDialog::Accepted);
  return true;
}

void MainWindow::OpenListEditor(const std::string& selection) {
  ListEditor editor(*this, selection);
  if (run_list_editor) return run_list_editor(editor);
  editor.exec();
}

}  // namespace jexvideo
