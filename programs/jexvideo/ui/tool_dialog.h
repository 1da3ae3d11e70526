// A tool's modal dialog: name rows (edit and optional "Browse..."), the settings record's
// controls, and the buttons. Controls are bound to the record by a table of fields.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QLineEdit>
#include <QRegularExpressionValidator>

#include <functional>
#include <string>
#include <vector>

namespace jexvideo {

// One control of a settings record.
template <typename T>
struct Field {
  enum Kind { kCheck, kEdit, kNumber, kChoice } kind = kCheck;
  QString label;
  std::function<bool&(T&)> flag;
  std::function<std::string&(T&)> text;
  std::function<int&(T&)> choice;
  QStringList items;

  static Field Check(const QString& l, std::function<bool&(T&)> f) {
    Field x;
    x.kind = kCheck;
    x.label = l;
    x.flag = std::move(f);
    return x;
  }
  // Numbers only: a typed value can never carry another switch.
  static Field Number(const QString& l, std::function<std::string&(T&)> f) {
    Field x;
    x.kind = kNumber;
    x.label = l;
    x.text = std::move(f);
    return x;
  }
  static Field Edit(const QString& l, std::function<std::string&(T&)> f) {
    Field x;
    x.kind = kEdit;
    x.label = l;
    x.text = std::move(f);
    return x;
  }
  static Field Choice(const QString& l, QStringList items, std::function<int&(T&)> f) {
    Field x;
    x.kind = kChoice;
    x.label = l;
    x.items = std::move(items);
    x.choice = std::move(f);
    return x;
  }
};

enum DialogButton { kButtonCancel = 0, kButtonOk = 1, kButtonBatch = 620 };

class ToolDialog : public QDialog {
 public:
  struct NameRow {
    QString label;
    std::string* value;
    std::function<void(QLineEdit*)> browse;  // null: no "Browse..." button
  };
  struct Buttons {
    QString ok = "&OK";
    bool batch = true;
    bool ok_enabled = true;
    std::function<void()> defaults, help, faq;
    std::function<void()> extra;  // a further button (caption in extra_caption)
    QString extra_caption;
  };

  ToolDialog(QWidget* owner, const QString& title, std::vector<NameRow> rows, Buttons buttons);

  // Runs before the dialog closes with OK or Batch: false keeps it open.
  std::function<bool()> accept_check;
  // Runs before it closes by any button (the settings are saved then).
  std::function<void()> save;
  QFormLayout* form() { return form_; }
  QLineEdit* name_edit(size_t i) { return edits_[i]; }
  QPushButton* ok_button() { return ok_; }
  // The button that ended the dialog.
  int Run();
  void Finish(int button);
  void reject() override { Finish(kButtonCancel); }

 private:
  QFormLayout* form_ = nullptr;
  std::vector<QLineEdit*> edits_;
  std::vector<NameRow> rows_;
  QPushButton* ok_ = nullptr;
  int result_ = kButtonCancel;
};

// The controls of a settings record inside a dialog's form.
template <typename T>
class SettingsForm {
 public:
  SettingsForm(QFormLayout* form, std::vector<Field<T>> fields) : fields_(std::move(fields)) {
    for (const Field<T>& f : fields_) {
      QWidget* w = nullptr;
      switch (f.kind) {
        case Field<T>::kCheck:
          w = new QCheckBox(f.label);
          form->addRow(w);
          break;
        case Field<T>::kEdit:
        case Field<T>::kNumber: {
          auto* e = new QLineEdit;
          if (f.kind == Field<T>::kNumber)
            e->setValidator(new QRegularExpressionValidator(QRegularExpression("-?[0-9]*[.;]?[0-9]*"), e));
          w = e;
          form->addRow(f.label, w);
          break;
        }
        case Field<T>::kChoice: {
          auto* c = new QComboBox;
          c->addItems(f.items);
          w = c;
          form->addRow(f.label, w);
          break;
        }
      }
      widgets_.push_back(w);
    }
  }
  void Load(T& s) {
    for (size_t i = 0; i < fields_.size(); ++i) {
      const Field<T>& f = fields_[i];
      if (f.kind == Field<T>::kCheck) static_cast<QCheckBox*>(widgets_[i])->setChecked(f.flag(s));
      else if (f.kind == Field<T>::kChoice) {
        const int v = f.choice(s);
        static_cast<QComboBox*>(widgets_[i])->setCurrentIndex(v >= 0 && v < f.items.size() ? v : 0);
      } else {
        static_cast<QLineEdit*>(widgets_[i])->setText(QString::fromStdString(f.text(s)));
      }
    }
  }
  void Save(T& s) const {
    for (size_t i = 0; i < fields_.size(); ++i) {
      const Field<T>& f = fields_[i];
      if (f.kind == Field<T>::kCheck) f.flag(s) = static_cast<QCheckBox*>(widgets_[i])->isChecked();
      else if (f.kind == Field<T>::kChoice) f.choice(s) = static_cast<QComboBox*>(widgets_[i])->currentIndex();
      else f.text(s) = static_cast<QLineEdit*>(widgets_[i])->text().trimmed().toStdString();
    }
  }
  QWidget* widget(size_t i) const { return widgets_[i]; }
  // The control with the given label, or null.
  QWidget* Find(const QString& label) const {
    for (size_t i = 0; i < fields_.size(); ++i)
      if (fields_[i].label == label) return widgets_[i];
    return nullptr;
  }
  // The controls (and their labels) named in `dependents` follow the check box `check`.
  void EnableWith(QFormLayout* form, const QString& check, const QStringList& dependents) {
    auto* box = qobject_cast<QCheckBox*>(Find(check));
    if (!box) return;
    std::vector<QWidget*> ws;
    for (const QString& d : dependents)
      if (QWidget* w = Find(d)) {
        ws.push_back(w);
        if (QWidget* l = form->labelForField(w)) ws.push_back(l);
      }
    auto apply = [box, ws] {
      for (QWidget* w : ws) w->setEnabled(box->isChecked());
    };
    QObject::connect(box, &QCheckBox::toggled, box, apply);
    apply();
  }

 private:
  std::vector<Field<T>> fields_;
  std::vector<QWidget*> widgets_;
};

}  // namespace jexvideo
