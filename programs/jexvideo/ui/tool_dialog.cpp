#include "programs/jexvideo/ui/tool_dialog.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace jexvideo {

ToolDialog::ToolDialog(QWidget* owner, const QString& title, std::vector<NameRow> rows, Buttons buttons)
    : QDialog(owner), rows_(std::move(rows)) {
  setWindowTitle(title);
  auto* top = new QVBoxLayout(this);
  auto* names = new QFormLayout;
  for (NameRow& r : rows_) {
    auto* line = new QHBoxLayout;
    auto* edit = new QLineEdit(QString::fromStdString(*r.value));
    line->addWidget(edit, 1);
    if (r.browse) {
      auto* b = new QPushButton(tr("Browse..."));
      auto fn = r.browse;
      connect(b, &QPushButton::clicked, this, [fn, edit] { fn(edit); });
      line->addWidget(b);
    }
    names->addRow(r.label, line);
    edits_.push_back(edit);
  }
  top->addLayout(names);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  auto* inner = new QWidget;
  form_ = new QFormLayout(inner);
  scroll->setWidget(inner);
  top->addWidget(scroll, 1);

  auto* row = new QHBoxLayout;
  ok_ = new QPushButton(buttons.ok);
  ok_->setDefault(true);
  ok_->setEnabled(buttons.ok_enabled);
  row->addWidget(ok_);
  connect(ok_, &QPushButton::clicked, this, [this] { Finish(kButtonOk); });
  if (buttons.batch) {
    auto* b = new QPushButton(tr("Ba&tch"));
    b->setObjectName("batch");
    row->addWidget(b);
    connect(b, &QPushButton::clicked, this, [this] { Finish(kButtonBatch); });
  }
  auto* cancel = new QPushButton(tr("&Cancel"));
  row->addWidget(cancel);
  connect(cancel, &QPushButton::clicked, this, [this] { Finish(kButtonCancel); });
  auto add = [&](const QString& caption, std::function<void()> fn) {
    if (!fn) return;
    auto* b = new QPushButton(caption);
    row->addWidget(b);
    connect(b, &QPushButton::clicked, this, fn);
  };
  add(buttons.extra_caption, buttons.extra);
  add(tr("&Defaults"), buttons.defaults);
  add(tr("&Help"), buttons.help);
  add(tr("FA&Qs"), buttons.faq);
  top->addLayout(row);
  resize(520, 560);
}

void ToolDialog::Finish(int button) {
  for (size_t i = 0; i < rows_.size(); ++i) *rows_[i].value = edits_[i]->text().trimmed().toStdString();
  if (save) save();
  if (button != kButtonCancel && accept_check && !accept_check()) return;
  result_ = button;
  done(button == kButtonCancel ? QDialog::Rejected : QDialog::Accepted);
}

int ToolDialog::Run() {
  result_ = kButtonCancel;
  exec();
  return result_;
}

}  // namespace jexvideo
