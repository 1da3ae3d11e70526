// Lining up the groups stacked in one column of a dialog, so that their fields start at one x.
#pragma once

#include <QVBoxLayout>
#include <QWidget>

#include <vector>

namespace jexvideo {

// The captions that start the rows of the groups (labels naming a field, buttons leading a
// form row) take the width of the widest of them; so do the second captions of rows that pair
// two fields. The groups must share their margins and spacing, which groups of one style do.
void LineUp(const std::vector<QWidget*>& groups);

// The groups in columns side by side below what `body` holds, each column lined up.
void LinedUpColumns(QVBoxLayout* body, const std::vector<std::vector<QWidget*>>& columns);

}  // namespace jexvideo
