/*
 * Ties dialog controls to settings fields and runs the dialogs built from them. Binder keeps a
 * load and a save closure for the controls it makes: Load fills the controls from the fields, and
 * a change by the user saves them all, re-applies the enabling rules and then calls the change
 * listeners. ToolDialog adds the button row and, in Finish, refuses unfinished numbers, stores the
 * name edits and calls the caller's save and check before it closes. The layout helpers at the end
 * set up the label buddies that the enabling rules look for.
 */
#include "programs/jexvideo/ui/tool_dialog.h"

#include <QAbstractItemView>
#include <QActionGroup>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QMenu>
#include <QToolTip>
#include <QValidator>

namespace jexvideo {

namespace {

class NumberValidator final : public QValidator {
 public:
  NumberValidator(NumberRule rule, QObject* parent) : QValidator(parent), rule_(rule) {}
  State validate(QString& input, int&) const override {
    // An invalid result makes the line edit refuse the keystroke and emit inputRejected; an
    // intermediate one lets typing go on, and Unfinished catches it later.
    switch (CheckNumber(rule_, input.toStdString())) {
      case Typed::kAcceptable:
        return Acceptable;
      case Typed::kIntermediate:
        return Intermediate;
      case Typed::kInvalid:
        break;
    }
    return Invalid;
  }

 private:
  NumberRule rule_;
};

// The range of a number edit, shown at the edit.
void ShowRange(QLineEdit* e) {
  QToolTip::showText(e->mapToGlobal(QPoint(0, e->height())), e->toolTip(), e);
}

// A list that drops down half as wide again as its box.
class WideComboBox final : public QComboBox {
 public:
  void showPopup() override {
    // Set before the base class opens the list, which then takes it into account: a box 200 pixels
    // wide drops a list of at least 300.
    view()->setMinimumWidth(width() * 3 / 2);
    QComboBox::showPopup();
  }
};

int CharsWide(const QWidget* w, int chars) { return w->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars; }

}  // namespace

// --- binder ---------------------------------------------------------------------------------

void Binder::Bind(std::function<void()> load, std::function<void()> save) {
  // Closures run in the order they were bound, so if two controls share a field, the later one's
  // save wins. They hold raw pointers to controls and fields, and both must still exist whenever
  // Load or Save runs.
  load_.push_back(std::move(load));
  save_.push_back(std::move(save));
}

// Setting a control emits the same signals as a user's change. While loading_ is above zero
// Changed ignores them; otherwise the first control set would save the others, not yet loaded,
// over their fields. Being a count, it stays raised until the outermost of nested loads ends.
// Change listeners are not called.
void Binder::Load() {
  ++loading_;
  for (auto& f : load_) f();
  --loading_;
  Apply();
}

void Binder::Save() {
  for (auto& f : save_) f();
}

// Saving comes first because the rules and the listeners may read the fields rather than the
// controls.
void Binder::Changed() {
  if (loading_) return;
  Save();
  Apply();
  for (auto& f : on_change_) f();
}

void Binder::Apply() {
  // Rules run in the order they were added, so the last one naming a widget decides its state.
  for (const auto& [when, widgets] : rules_) {
    const bool on = when();
    for (QWidget* w : widgets) {
      w->setEnabled(on);
      // A caption is dimmed with its control through its buddy. Labels are searched for under
      // context_, so one not yet placed in the dialog is missed.
      for (QLabel* l : context_->findChildren<QLabel*>())
        if (l->buddy() == w) l->setEnabled(on);
    }
  }
}

// Nothing is evaluated here; the rule first takes effect at the next Load or change.
void Binder::EnableWhen(std::function<bool()> when, std::vector<QWidget*> widgets) {
  rules_.emplace_back(std::move(when), std::move(widgets));
}

QCheckBox* Binder::Check(const QString& caption, bool* v) {
  auto* c = new QCheckBox(caption);
  Bind([c, v] { c->setChecked(*v); }, [c, v] { *v = c->isChecked(); });
  QObject::connect(c, &QCheckBox::toggled, context_, [this] { Changed(); });
  return c;
}

// Typing does not call Changed, so the new text reaches the field at the next Save, perhaps one
// set off by another control.
QLineEdit* Binder::Number(std::string* v, NumberRule rule) {
  auto* e = new QLineEdit;
  e->setValidator(new NumberValidator(rule, e));
  e->setFixedWidth(CharsWide(e, 8));
  e->setToolTip(QString::fromStdString(DescribeNumber(rule)));
  // A keystroke the rule refuses shows what the edit takes.
  QObject::connect(e, &QLineEdit::inputRejected, e, [e] { ShowRange(e); });
  // The value as loaded goes back as it stands, in range or not; a changed text reaches the
  // record only once the rule takes it whole (see Unfinished).
  auto loaded = std::make_shared<QString>();
  Bind(
      [e, v, loaded] {
        *loaded = QString::fromStdString(*v);
        e->setText(*loaded);
      },
      [e, v, rule, loaded] {
        const QString t = e->text().trimmed();
        // Text that is neither the loaded value nor acceptable leaves the field alone: if 50 was
        // loaded and the edit now holds an unfinished number, the field keeps 50.
        if (t == loaded->trimmed() || CheckNumber(rule, t.toStdString()) == Typed::kAcceptable) *v = t.toStdString();
      });
  // Shares the loaded text with the closures above, so Unfinished judges a change by the same
  // value as Save.
  numbers_.push_back({e, rule, loaded});
  return e;
}

QLineEdit* Binder::Unfinished() const {
  for (const NumberEdit& n : numbers_) {
    // A disabled edit is passed over, since the user could not get into it to finish the number.
    if (!n.edit->isEnabled()) continue;
    const QString t = n.edit->text().trimmed();
    if (t != n.loaded->trimmed() && CheckNumber(n.rule, t.toStdString()) != Typed::kAcceptable) return n.edit;
  }
  return nullptr;
}

// As with Number, typing alone does not call Changed.
QLineEdit* Binder::Text(std::string* v) {
  auto* e = new QLineEdit;
  Bind([e, v] { e->setText(QString::fromStdString(*v)); }, [e, v] { *v = e->text().trimmed().toStdString(); });
  return e;
}

QComboBox* Binder::Choice(const QStringList& items, int* v) {
  auto* c = new QComboBox;
  c->addItems(items);
  // An index outside the list selects the first item: 7 among 3 items shows item 0, and the next
  // Save writes 0 back.
  Bind([c, v, n = items.size()] { c->setCurrentIndex(*v >= 0 && *v < n ? *v : 0); },
       [c, v] { *v = c->currentIndex() < 0 ? 0 : c->currentIndex(); });
  // Connected after the items are added, because adding the first item changes the current index
  // and would set off a Save.
  QObject::connect(c, &QComboBox::currentIndexChanged, context_, [this] { Changed(); });
  return c;
}

QComboBox* Binder::WideChoice(const QStringList& items, int* v) {
  auto* c = new WideComboBox;
  c->addItems(items);
  // The box is as wide as its captions allow; the list shows them whole.
  c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  c->setMinimumContentsLength(18);
  Bind([c, v, n = items.size()] { c->setCurrentIndex(*v >= 0 && *v < n ? *v : 0); },
       [c, v] { *v = c->currentIndex() < 0 ? 0 : c->currentIndex(); });
  QObject::connect(c, &QComboBox::currentIndexChanged, context_, [this] { Changed(); });
  return c;
}

std::vector<QRadioButton*> Binder::Radio(const QStringList& captions, int* v) {
  auto* group = new QButtonGroup(context_);
  std::vector<QRadioButton*> out;
  for (int i = 0; i < captions.size(); ++i) {
    auto* r = new QRadioButton(captions[i]);
    // The button's id is its index, which is the number that gets stored.
    group->addButton(r, i);
    out.push_back(r);
  }
  // An index out of range falls back to the first button, so there must be at least one caption.
  Bind([v, out] { (*v >= 0 && *v < int(out.size()) ? out[*v] : out[0])->setChecked(true); },
       [group, v] { *v = group->checkedId() < 0 ? 0 : group->checkedId(); });
  QObject::connect(group, &QButtonGroup::idToggled, context_, [this](int, bool on) {
    // Moving the choice signals twice, for the button going off and the one going on; acting on
    // the second gives one Changed for each move.
    if (on) Changed();
  });
  return out;
}

std::pair<QRadioButton*, QRadioButton*> Binder::Radio(const QString& yes, const QString& no, bool* v) {
  auto* group = new QButtonGroup(context_);
  auto* a = new QRadioButton(yes);
  auto* b = new QRadioButton(no);
  group->addButton(a, 1);
  group->addButton(b, 0);
  // Load checks the wanted button instead of clearing the other, because an exclusive group does
  // not let its checked button be cleared directly.
  Bind([a, b, v] { (*v ? a : b)->setChecked(true); }, [a, v] { *v = a->isChecked(); });
  QObject::connect(group, &QButtonGroup::idToggled, context_, [this](int, bool on) {
    if (on) Changed();
  });
  return {a, b};
}

std::vector<QCheckBox*> Binder::Toggle(const QStringList& captions, int* v) {
  std::vector<bool*> none;
  // The empty vector makes the other overload skip its own binding, so this one can bind the boxes
  // to a single number: 0 for none, otherwise position plus 1. A stored 3 checks the third box
  // alone.
  std::vector<QCheckBox*> boxes = Toggle(captions, none);
  Bind([boxes, v] {
         for (size_t i = 0; i < boxes.size(); ++i) boxes[i]->setChecked(*v == int(i) + 1);
       },
       [boxes, v] {
         *v = 0;
         for (size_t i = 0; i < boxes.size(); ++i)
           if (boxes[i]->isChecked()) *v = int(i) + 1;
       });
  return boxes;
}

std::vector<QCheckBox*> Binder::Toggle(const QStringList& captions, const std::vector<bool*>& v) {
  std::vector<QCheckBox*> boxes;
  for (const QString& c : captions) boxes.push_back(new QCheckBox(c));
  for (QCheckBox* b : boxes) {
    // A click sets this box alone, or clears it.
    QObject::connect(b, &QCheckBox::clicked, context_, [this, b, boxes](bool on) {
      if (on)
        for (QCheckBox* other : boxes)
          if (other != b && other->isChecked()) other->setChecked(false);
      Changed();
    });
  }
  // Sizes differ when the number overload calls with no fields; that caller then binds the boxes
  // itself.
  if (v.size() == boxes.size())
    Bind([boxes, v] {
           for (size_t i = 0; i < boxes.size(); ++i) boxes[i]->setChecked(*v[i]);
         },
         [boxes, v] {
           for (size_t i = 0; i < boxes.size(); ++i) *v[i] = boxes[i]->isChecked();
         });
  return boxes;
}

QPushButton* Binder::Menu(const QString& caption, const QStringList& items, int* v) {
  auto* b = new QPushButton(caption);
  // Push buttons in a dialog are auto-default, and one with the focus would take Enter away from
  // OK.
  b->setAutoDefault(false);
  auto* menu = new QMenu(b);
  auto* group = new QActionGroup(menu);
  std::vector<QAction*> actions;
  for (const QString& item : items) {
    QAction* a = menu->addAction(item);
    a->setCheckable(true);
    group->addAction(a);
    actions.push_back(a);
  }
  b->setMenu(menu);
  Bind([actions, v] { actions[*v >= 0 && *v < int(actions.size()) ? *v : 0]->setChecked(true); },
       [actions, v] {
         for (size_t i = 0; i < actions.size(); ++i)
           if (actions[i]->isChecked()) *v = int(i);
       });
  // triggered comes from the user's pick and not from setChecked, so loading does not raise it.
  // The action group is exclusive, so picking an item unchecks the previous one.
  QObject::connect(group, &QActionGroup::triggered, context_, [this] { Changed(); });
  return b;
}

// --- dialog -----------------------------------------------------------------------------------

ToolDialog::ToolDialog(QWidget* owner, const QString& title, Buttons buttons) : QDialog(owner), binder_(this) {
  setWindowTitle(title);
  auto* top = new QVBoxLayout(this);
  // Keeps the dialog from being made smaller than its contents need.
  top->setSizeConstraint(QLayout::SetMinimumSize);
  body_ = new QVBoxLayout;
  top->addLayout(body_);

  auto* row = new QHBoxLayout;
  auto add = [&](const QString& caption, std::function<void()> fn) {
    auto* b = new QPushButton(caption);
    b->setAutoDefault(false);
    row->addWidget(b);
    connect(b, &QPushButton::clicked, this, fn);
    return b;
  };
  // Buttons that act on the settings wait for every number edit to be finished.
  auto checked = [this](std::function<void()> fn) {
    return [this, fn] {
      if (!RefuseUnfinished()) fn();
    };
  };
  // With ok_stays, OK runs that function in place of Finish, so the dialog stays open unless the
  // function closes it.
  ok_ = add(buttons.ok,
            buttons.ok_stays ? checked(buttons.ok_stays) : std::function<void()>([this] { Finish(kButtonOk); }));
  ok_->setDefault(true);
  ok_->setEnabled(buttons.ok_enabled);
  if (buttons.batch) add(tr("Ba&tch"), [this] { Finish(kButtonBatch); })->setObjectName("batch");
  add(tr("&Cancel"), [this] { Finish(kButtonCancel); });
  // Defaults, Help and the FAQs run even while a number is unfinished; the extra buttons do not.
  if (buttons.defaults) add(tr("&Defaults"), buttons.defaults);
  for (auto& [caption, fn] : buttons.extra) add(caption, checked(fn));
  if (buttons.help) add(tr("&Help"), buttons.help);
  if (buttons.faq) add(tr("FA&Qs"), buttons.faq);
  row->addStretch(1);
  top->addLayout(row);
}

QLineEdit* ToolDialog::NameEdit(std::string* value) {
  // Filled here and not by Binder::Load, so later changes to *value do not show. The text goes
  // back in Finish, and `value` must live until then.
  auto* e = new QLineEdit(QString::fromStdString(*value));
  e->setMinimumWidth(CharsWide(e, 36));
  names_.emplace_back(e, value);
  return e;
}

QGroupBox* ToolDialog::NameGroup(const QString& title, std::string* value, std::function<void(QLineEdit*)> browse,
                                 const std::vector<QWidget*>& below, const std::vector<QWidget*>& beside) {
  auto* v = new QVBoxLayout;
  auto* line = new QHBoxLayout;
  QLineEdit* edit = NameEdit(value);
  line->addWidget(edit, 1);
  if (browse) {
    auto* b = new QPushButton(tr("Browse..."));
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, [browse, edit] { browse(edit); });
    line->addWidget(b);
  }
  for (QWidget* w : beside) line->addWidget(w);
  v->addLayout(line);
  for (QWidget* w : below) v->addWidget(w);
  return Group(title, v);
}

// True means refused. The text is selected so that typing replaces it, and the tip shows what the
// edit takes.
bool ToolDialog::RefuseUnfinished() {
  QLineEdit* e = binder_.Unfinished();
  if (!e) return false;
  e->setFocus();
  e->selectAll();
  ShowRange(e);
  return true;
}

// The names and the settings are stored before accept_check, so the check can look at the new
// values; if it says no, the dialog stays open with those values already stored. Cancel skips both
// checks but still stores the names and calls save, so the caller has to go by the returned
// button.
void ToolDialog::Finish(int button) {
  if (button != kButtonCancel && RefuseUnfinished()) return;
  for (auto& [edit, value] : names_) *value = edit->text().trimmed().toStdString();
  if (save) save();
  if (button != kButtonCancel && accept_check && !accept_check()) return;
  result_ = button;
  done(button == kButtonCancel ? QDialog::Rejected : QDialog::Accepted);
}

int ToolDialog::Run() {
  // Set beforehand so that a close that does not pass through Finish reports Cancel, not the
  // button of an earlier run.
  result_ = kButtonCancel;
  exec();
  return result_;
}

// --- layout helpers ----------------------------------------------------------------------------

QGroupBox* Group(const QString& title, QLayout* inner) {
  auto* g = new QGroupBox(title);
  g->setLayout(inner);
  return g;
}

QFormLayout* Form() {
  auto* f = new QFormLayout;
  f->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  f->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return f;
}

// addRow makes the label itself and sets the field as its buddy, which is how Binder::Apply finds
// it. The overload with a lead widget sets no buddy.
void Row(QFormLayout* form, const QString& caption, QWidget* field) { form->addRow(caption, field); }
void Row(QFormLayout* form, QWidget* lead, QWidget* field) { form->addRow(lead, field); }
void Row(QFormLayout* form, QWidget* whole) { form->addRow(whole); }

QGridLayout* Pairs(const std::vector<std::pair<QString, QWidget*>>& pairs, int per_line) {
  auto* g = new QGridLayout;
  for (size_t i = 0; i < pairs.size(); ++i) {
    auto* label = new QLabel(pairs[i].first);
    label->setBuddy(pairs[i].second);
    // Each pair takes two columns. With two pairs to a line, pair 3 has its label in row 1, column
    // 2 and its field in column 3. per_line must be above zero.
    const int r = int(i) / per_line, c = (int(i) % per_line) * 2;
    g->addWidget(label, r, c);
    g->addWidget(pairs[i].second, r, c + 1, Qt::AlignLeft);
  }
  // The last field column takes the spare width, which keeps the pairs together at the left.
  g->setColumnStretch(per_line * 2 - 1, 1);
  return g;
}

QLayout* Line(const std::vector<QWidget*>& widgets) {
  auto* l = new QHBoxLayout;
  for (QWidget* w : widgets) l->addWidget(w);
  l->addStretch(1);
  return l;
}

QLayout* Stack(const std::vector<QWidget*>& widgets) {
  auto* l = new QVBoxLayout;
  for (QWidget* w : widgets) l->addWidget(w);
  return l;
}

QLabel* Note(const QString& text) {
  auto* l = new QLabel(text);
  l->setWordWrap(true);
  return l;
}

// The columns come back empty, left to right, for the caller to fill; the body's layout owns them.
std::vector<QVBoxLayout*> Columns(QVBoxLayout* body, int count) {
  auto* row = new QHBoxLayout;
  std::vector<QVBoxLayout*> out;
  for (int i = 0; i < count; ++i) {
    auto* c = new QVBoxLayout;
    row->addLayout(c);
    out.push_back(c);
  }
  body->addLayout(row);
  return out;
}

}  // namespace jexvideo
