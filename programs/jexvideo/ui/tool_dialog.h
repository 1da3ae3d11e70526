// A tool's modal dialog: groups of controls bound to the tool's settings record, the name
// edits (output, sound, inputs) and the row of buttons. Radio pairs and exclusive groups are
// radio buttons; groups where at most one may be set (and none need be) are check boxes that
// clear each other. Every number edit takes only what its rule allows, and shows it.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "programs/jexvideo/number_rule.h"

namespace jexvideo {

// Binds controls to members of a settings record: Load fills the controls, Save reads them.
// Controls made here report their changes; the enabling rules are applied after each.
class Binder {
 public:
  explicit Binder(QWidget* context) : context_(context) {}

  QCheckBox* Check(const QString& caption, bool* v);
  // A number edit: keystrokes the rule refuses are refused with the rule shown; the value
  // loaded goes back as it stands; a changed text is saved once the rule takes it.
  QLineEdit* Number(std::string* v, NumberRule rule);
  QLineEdit* Text(std::string* v);
  QComboBox* Choice(const QStringList& items, int* v);
  // The list of a combo box drops down wider than the box.
  QComboBox* WideChoice(const QStringList& items, int* v);
  // An exclusive group: button i stands for the value i.
  std::vector<QRadioButton*> Radio(const QStringList& captions, int* v);
  // A radio pair over a flag: the first button stands for true.
  std::pair<QRadioButton*, QRadioButton*> Radio(const QString& yes, const QString& no, bool* v);
  // Check boxes where a click on one clears the others: 0 none set, i + 1 for box i.
  std::vector<QCheckBox*> Toggle(const QStringList& captions, int* v);
  // The same over one flag per box.
  std::vector<QCheckBox*> Toggle(const QStringList& captions, const std::vector<bool*>& v);
  // A button whose popup menu marks the current item and chooses another.
  QPushButton* Menu(const QString& caption, const QStringList& items, int* v);

  // The widgets (and the labels that name them) are enabled while `when` holds.
  void EnableWhen(std::function<bool()> when, std::vector<QWidget*> widgets);
  void Load();
  void Save();
  bool loading() const { return loading_ > 0; }
  // The first enabled number edit holding a changed text that its rule does not take whole
  // ("-", "1" where 2-64 are taken), or null.
  QLineEdit* Unfinished() const;
  // Runs after a button or list changed (the record saved first).
  void OnChange(std::function<void()> fn) { on_change_.push_back(std::move(fn)); }

 private:
  void Bind(std::function<void()> load, std::function<void()> save);
  void Changed();
  void Apply();

  QWidget* context_;
  std::vector<std::function<void()>> load_, save_, on_change_;
  std::vector<std::pair<std::function<bool()>, std::vector<QWidget*>>> rules_;
  struct NumberEdit {
    QLineEdit* edit;
    NumberRule rule;
    std::shared_ptr<QString> loaded;
  };
  std::vector<NumberEdit> numbers_;
  int loading_ = 0;
};

enum DialogButton { kButtonCancel = 0, kButtonOk = 1, kButtonBatch = 620 };

class ToolDialog : public QDialog {
 public:
  struct Buttons {
    QString ok = "&OK";
    bool batch = true;
    bool ok_enabled = true;
    // When set, OK runs this and the dialog stays open.
    std::function<void()> ok_stays;
    std::function<void()> defaults, help, faq;
    // Further buttons after "&Defaults".
    std::vector<std::pair<QString, std::function<void()>>> extra;
  };

  ToolDialog(QWidget* owner, const QString& title, Buttons buttons);

  // The layout that the dialog's groups go into, above the buttons.
  QVBoxLayout* body() { return body_; }
  Binder& binder() { return binder_; }
  // A name edit whose trimmed text goes to `value` whenever the dialog ends.
  QLineEdit* NameEdit(std::string* value);
  // A group with a name edit, its "Browse..." button (when `browse` is given) and the
  // widgets beside them, then the widgets below them.
  QGroupBox* NameGroup(const QString& title, std::string* value, std::function<void(QLineEdit*)> browse,
                       const std::vector<QWidget*>& below = {}, const std::vector<QWidget*>& beside = {});

  // True while a number edit is unfinished, the dialog then held at that edit, showing what it
  // takes: OK, Batch, a staying OK and the further buttons do nothing then.
  bool RefuseUnfinished();
  // Runs before the dialog closes with OK or Batch: false keeps it open.
  std::function<bool()> accept_check;
  // Runs before it closes by any button (the settings are saved then).
  std::function<void()> save;
  QLineEdit* name_edit(size_t i) { return names_[i].first; }
  QPushButton* ok_button() { return ok_; }
  // The button that ended the dialog.
  int Run();
  void Finish(int button);
  void reject() override { Finish(kButtonCancel); }

 private:
  QVBoxLayout* body_ = nullptr;
  Binder binder_;
  std::vector<std::pair<QLineEdit*, std::string*>> names_;
  QPushButton* ok_ = nullptr;
  int result_ = kButtonCancel;
};

// Layout helpers. Captions that mark a mnemonic with "&" name the control they label.
QGroupBox* Group(const QString& title, QLayout* inner);
QFormLayout* Form();
// A row of a form: the caption names the field.
void Row(QFormLayout* form, const QString& caption, QWidget* field);
// A row led by a button (a check box or radio button) with the field it enables.
void Row(QFormLayout* form, QWidget* lead, QWidget* field);
void Row(QFormLayout* form, QWidget* whole);
// Caption and field pairs side by side, `per_line` pairs on a line.
QGridLayout* Pairs(const std::vector<std::pair<QString, QWidget*>>& pairs, int per_line);
// Widgets in a row or a column.
QLayout* Line(const std::vector<QWidget*>& widgets);
QLayout* Stack(const std::vector<QWidget*>& widgets);
// A caption that wraps onto further lines rather than widening its dialog.
QLabel* Note(const QString& text);
// The dialog's body as columns side by side.
std::vector<QVBoxLayout*> Columns(QVBoxLayout* body, int count);

}  // namespace jexvideo
