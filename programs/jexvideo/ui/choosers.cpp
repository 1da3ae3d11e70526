// The file choosers of the tool dialogs: an output name for a kind, a folder, input files of
// a type. Each takes the window's hook when a test sets one.
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>

#include "programs/jexvideo/naming.h"
#include "programs/jexvideo/ui/main_window.h"

namespace jexvideo {

namespace {

// A file dialog's filter: the type's name without its own pattern list, then its patterns.
QString NameFilter(const char* name, const char* patterns) {
  QString n = QString::fromUtf8(name);
  const qsizetype open = n.lastIndexOf(" (");
  if (open > 0 && n.endsWith(')')) n.truncate(open);
  QString p = QString::fromUtf8(patterns).split(';', Qt::SkipEmptyParts).join(' ');
  return QString("%1 (%2)").arg(n, p);
}

// An input chooser refuses, saying why, the names that cannot be handed to the tools.
class InputChooser final : public QFileDialog {
 public:
  InputChooser(MainWindow* window, const QString& title)
      : QFileDialog(window, title, QString::fromStdString(window->path())), window_(window) {}

 protected:
  void accept() override {
    for (const QString& f : selectedFiles()) {
      if (QFileInfo(f).isDir()) continue;  // entered, not chosen
      const std::string why = UnquotableReason(StripCurrentFolder(f.toStdString(), window_->path()));
      if (!why.empty()) return window_->services().NoticeOver(this, why);
    }
    QFileDialog::accept();
  }

 private:
  MainWindow* window_;
};

}  // namespace

std::string MainWindow::ChooseOutput(const std::string& proposed, int kind, const QString& title) {
  if (choose_output) return choose_output(proposed, kind, title);
  const OutputKindInfo& k = OutputKindAt(kind);
  const QString start = QString::fromStdString(JoinPath(fe_.path, proposed));
  QFileDialog d(this, title, start, NameFilter(k.filter_name, k.patterns) + ";;" + NameFilter("All files", "*"));
  d.setAcceptMode(QFileDialog::AcceptSave);
  d.setOption(QFileDialog::DontUseNativeDialog);
  d.setDefaultSuffix(k.extension);
  d.selectFile(start);
  if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return "";
  return StripCurrentFolder(d.selectedFiles().first().toStdString(), fe_.path);
}

std::string MainWindow::ChooseFolder(const QString& title) {
  if (choose_folder) return choose_folder(title);
  return QFileDialog::getExistingDirectory(this, title, QString::fromStdString(fe_.path), QFileDialog::DontUseNativeDialog)
      .toStdString();
}

std::string MainWindow::ChooseInputs(int type, bool several, const QString& title) {
  if (choose_inputs) return choose_inputs(type, several, title);
  QStringList filters;
  for (const FileType& t : kFileTypes) filters << NameFilter(t.name, t.patterns);
  InputChooser d(this, title);
  d.setOption(QFileDialog::DontUseNativeDialog);
  d.setFileMode(several ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  d.setNameFilters(filters);
  d.selectNameFilter(filters.value(type, filters.first()));
  // The list takes the main window's filters, which know the players holding a movie by content,
  // for each folder and type shown.
  if (auto* model = d.findChild<QFileSystemModel*>()) {
    auto list_as_the_window = [&d, &filters, model] {
      const qsizetype t = filters.indexOf(d.selectedNameFilter());
      if (t >= 0) model->setNameFilters(FileTypeFilters(static_cast<int>(t), model->rootPath().toStdString()));
    };
    connect(&d, &QFileDialog::filterSelected, &d, list_as_the_window);
    connect(model, &QFileSystemModel::rootPathChanged, &d, list_as_the_window);
    list_as_the_window();
  }
  if (d.exec() != QDialog::Accepted) return "";
  std::vector<std::string> names;
  for (const QString& f : d.selectedFiles()) names.push_back(StripCurrentFolder(f.toStdString(), fe_.path));
  if (names.empty()) return "";
  return names.size() == 1 ? names[0] : QuoteSelection(names);
}

std::function<void(QLineEdit*)> MainWindow::BrowseOutput(bool folder, std::function<int()> kind, const QString& title) {
  return [this, folder, kind, title](QLineEdit* e) {
    std::string chosen;
    if (folder) {
      chosen = ChooseFolder(tr("Choose the output directory..."));
    } else {
      const int k = kind();
      std::string name = e->text().toStdString();
      name.resize(FindExtension(name));
      chosen = ChooseOutput(ProposeOutputName(name, k), k, title);
    }
    if (!chosen.empty()) e->setText(QString::fromStdString(chosen));
  };
}

std::function<void(QLineEdit*)> MainWindow::BrowsePalette() {
  return [this](QLineEdit* e) {
    const std::string chosen = ChooseInputs(1, false, tr("Choose the input palette filename..."));
    if (!chosen.empty()) e->setText(QString::fromStdString(chosen));
  };
}

}  // namespace jexvideo
