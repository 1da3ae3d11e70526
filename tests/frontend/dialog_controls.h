// Finding a tool dialog's controls by the captions the user sees.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QString>

namespace jexvideo::test {

// The edit that `caption` names (the label's buddy, or the field in the row a check box or
// radio button leads), inside the group titled `group` when one is given.
inline QLineEdit* EditOf(QWidget* root, const QString& caption, const QString& group = {}) {
  QList<QWidget*> roots{root};
  if (!group.isEmpty()) {
    roots.clear();
    for (QGroupBox* g : root->findChildren<QGroupBox*>())
      if (g->title() == group) roots.push_back(g);
  }
  for (QWidget* r : roots) {
    for (QLabel* l : r->findChildren<QLabel*>())
      if (l->text() == caption && l->buddy()) return qobject_cast<QLineEdit*>(l->buddy());
    for (QAbstractButton* b : r->findChildren<QAbstractButton*>()) {
      if (b->text() != caption) continue;
      for (QFormLayout* f : r->findChildren<QFormLayout*>()) {
        int row = -1;
        QFormLayout::ItemRole role;
        f->getWidgetPosition(b, &row, &role);
        if (row < 0) continue;
        if (QLayoutItem* item = f->itemAt(row, QFormLayout::FieldRole))
          if (auto* e = qobject_cast<QLineEdit*>(item->widget())) return e;
      }
    }
  }
  ADD_FAILURE() << "no edit for \"" << caption.toStdString() << "\""
                << (group.isEmpty() ? std::string() : " in \"" + group.toStdString() + "\"");
  return nullptr;
}

}  // namespace jexvideo::test
