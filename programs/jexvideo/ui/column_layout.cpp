/*
 * Gives the captions stacked in one dialog column a common width, so that the fields after them
 * start at the same x. LinedUpColumns stacks each column's groups and hands them to LineUp, which
 * has Collect walk their layouts into rows of captions and then widens these position by position.
 * Collect and CollectItem call each other down nested layouts and plain containers. Rows added to
 * a group after LineUp has run are not lined up.
 */
#include "programs/jexvideo/ui/column_layout.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>

#include <algorithm>

namespace jexvideo {

namespace {

using Captions = std::vector<QWidget*>;  // the captions of one row, left to right

void Collect(QLayout* layout, std::vector<Captions>& rows);

void CollectItem(QLayoutItem* item, std::vector<Captions>& rows) {
  // A form row without a spanning item gives null here.
  if (!item) return;
  if (QLayout* l = item->layout()) {
    Collect(l, rows);
  } else if (QWidget* w = item->widget(); w && w->layout() && w->metaObject() == &QWidget::staticMetaObject) {
    Collect(w->layout(), rows);  // a plain container of further rows
  }
}

void Collect(QLayout* layout, std::vector<Captions>& rows) {
  if (auto* form = qobject_cast<QFormLayout*>(layout)) {
    for (int r = 0; r < form->rowCount(); ++r) {
      // Captions above their fields make no column.
      QLayoutItem* label = form->itemAt(r, QFormLayout::LabelRole);
      if (label && label->widget() && form->rowWrapPolicy() != QFormLayout::WrapAllRows)
        rows.push_back({label->widget()});
      CollectItem(form->itemAt(r, QFormLayout::SpanningRole), rows);
    }
  } else if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
    for (int r = 0; r < grid->rowCount(); ++r) {
      Captions row;
      for (int c = 0; c < grid->columnCount(); ++c) {
        QLayoutItem* item = grid->itemAtPosition(r, c);
        auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
        // A label spanning several cells turns up at each of them, so a repeat of the last one
        // taken is skipped.
        if (label && label->buddy() && (row.empty() || row.back() != label)) row.push_back(label);
      }
      if (!row.empty()) rows.push_back(row);
    }
  } else if (layout) {
    for (int i = 0; i < layout->count(); ++i) CollectItem(layout->itemAt(i), rows);
  }
}

}  // namespace

void LineUp(const std::vector<QWidget*>& groups) {
  std::vector<Captions> rows;
  for (QWidget* g : groups) Collect(g->layout(), rows);
  // Pass k treats the k-th caption of the rows that have one: widths 40, 90 and 60 all become at
  // least 90. The first position that no row reaches ends the loop.
  for (size_t k = 0;; ++k) {
    int width = 0;
    bool any = false;
    for (const Captions& row : rows)
      if (k < row.size()) {
        width = std::max(width, row[k]->sizeHint().width());
        any = true;
      }
    if (!any) break;
    for (const Captions& row : rows)
      if (k < row.size()) row[k]->setMinimumWidth(width);
  }
}

void LinedUpColumns(QVBoxLayout* body, const std::vector<std::vector<QWidget*>>& columns) {
  auto* row = new QHBoxLayout;
  for (const std::vector<QWidget*>& groups : columns) {
    auto* column = new QVBoxLayout;
    for (QWidget* g : groups) column->addWidget(g);
    // The stretch takes the spare height, keeping a shorter column's groups at the top.
    column->addStretch(1);
    row->addLayout(column);
    LineUp(groups);
  }
  body->addLayout(row);
}

}  // namespace jexvideo
