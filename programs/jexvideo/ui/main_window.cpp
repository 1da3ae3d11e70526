/*
 * Shows a folder's files and starts the suite's tools on the chosen ones. The name box is the
 * centre: a selection in the view, a typed name or a typed pattern ends up there, and Play and the
 * tool buttons read it through Selection() after SelectionUsable() has passed it. ShowFolder keeps
 * the front end's path, the process's working folder, the view and the filters in step. Profile
 * values are read before the widgets are built and written once on closing. The first show opens
 * the socket for reports, then queues the start file and the version check.
 */
#include "programs/jexvideo/ui/main_window.h"

#include <unistd.h>

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QMessageBox>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include <ctime>
#include <filesystem>
#include <thread>

#include "platform/profile.h"
#include "platform/qt/icons.h"
#include "platform/url.h"
#include "programs/jexvideo/list_file.h"
#include "programs/jexvideo/naming.h"
#include "programs/jexvideo/settings.h"
#include "programs/jexvideo/ui/tool_dialog.h"
#include "programs/vornplay/version_check.h"

#ifndef JEX_SITE_ADDRESS
#define JEX_SITE_ADDRESS ""
#endif

namespace jexvideo {

// The index is the combo box's index and the one FileTypeFilters takes, so the order and the count
// of 6 must agree there. Each row has a caption and the patterns really used, which can go beyond
// the caption, as with "*.exe".
const FileType kFileTypes[6] = {
    {"All media files (*.vrn;*.flm;*.wav;*.avi;*.mov;*.qt*;*.lst;*.flc;*.fli;*.bmp;*.gif;*.psd;*.tga;*.pcx;*.tif*;*.sgi;"
     "*.png;*.pic*;*.jpg;*.jpeg;*.mp4;*.dv*;*.mpg;*.mpeg;*.wmv;*.wma;*.asf;*.mjpg;*.mjpeg;*.aiff;*.au;*.rla;*.swf;*.mp3;"
     "*.raw)",
     "*.vrn;*.flm;*.wav;*.mp3;*.avi;*.mov;*.qt*;*.flc;*.fli;*.bmp;*.gif;*.psd;*.tga;*.pcx;*.tif*;*.lst;*.list;*.sgi;*.png;"
     "*.pic*;*.jpg;*.jpeg;*.mp4;*.dv*;*.mpg;*.mpeg;*.wmv;*.wma;*.asf;*.mjpg;*.mjpeg;*.aiff;*.au;*.rla;*.swf;*.exe;*.scr;"
     "*.avs;*.jlst;*.raw;"},
    {"All graphics files (*.vrn;*.flm;*.avi;*.mov;*.qt*;*.lst;*.flc;*.fli;*.bmp;*.gif;*.psd;*.tga;*.pcx;*.tif*;*.sgi;"
     "*.png;*.pic*;*.jpg;*.jpeg;*.mp4;*.dv*;*.mpg;*.mpeg;*.wmv;*.asf;*.mjpg;*.mjpeg;*.rla;*.swf)",
     "*.vrn;*.flm;*.avi;*.mov;*.qt*;*.flc;*.fli;*.bmp;*.gif;*.psd;*.tga;*.pcx;*.tif*;*.sgi;*.png;*.lst;*.list;*.pic*;"
     "*.jpg;*.jpeg;*.mp4;*.dv*;*.mpg;*.mpeg;*.wmv;*.asf;*.mjpg;*.mjpeg;*.rla;*.swf;*.exe;*.scr;"},
    {"All sound files (*.vrn;*.flm;*.wav;*.mp3;*.avi;*.mov;*.qt*;*.mpg;*.mpeg;*.wma;*.wmv;*.asf;*.mjpg;*.mjpeg;*.aiff;"
     "*.au;*.lst;*.mp4;*.dv*;*.raw)",
     "*.vrn;*.flm;*.wav;*.mp3;*.avi;*.mov;*.qt*;*.mpg;*.mpeg;*.wma;*.wmv;*.asf;*.mjpg;*.mjpeg;*.aiff;*.au;*.lst;*.list;"
     "*.mp4;*.dv*;*.raw;*.exe;*.scr"},
    {"Vorn files (*.vrn)", "*.vrn;*.exe;*.scr"},
    {"Flimber files (*.flm)", "*.flm;*.exe"},
    {"All files (*.*)", "*"},
};

namespace {

// Tags of the records the suite's programs send to the front end's socket.
constexpr uint32_t kReportTag = 0x1234;
// A record with this tag brings the window to the front and leaves the report text alone.
constexpr uint32_t kRestoreTag = 0x900;

// Empty parts are skipped, so the closing ";" of some table rows adds no empty filter.
QStringList Patterns(const char* patterns) {
  QStringList out;
  for (const QString& p : QString::fromUtf8(patterns).split(';', Qt::SkipEmptyParts)) out << p;
  return out;
}

// A file name as a name filter that matches it alone.
QString LiteralPattern(const std::string& name) {
  // Each wildcard character is put in a bracket set of its own: "a[1].exe" becomes "a[[]1].exe". A
  // "]" needs nothing, as no set is open when it comes.
  QString out;
  for (const QChar c : QString::fromStdString(name)) {
    if (c == '*' || c == '?' || c == '[') out += QString("[%1]").arg(c);
    else out += c;
  }
  return out;
}

// Lets the version check shared with vornplay work through this window: its questions, its profile
// section and its closing. Instances are locals of the window's own methods, so the window
// outlives them.
class FrontEndVersionHost final : public vornplay::VersionCheckHost {
 public:
  explicit FrontEndVersionHost(MainWindow* w) : w_(w) {}
  vornplay::LocalDate Today() override {
    const time_t now = ::time(nullptr);
    tm t{};
    localtime_r(&now, &t);
    // tm counts years from 1900 and months from 0: 104, 11, 10 gives 2004, 12, 10.
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday};
  }
  std::optional<std::string> ReadProfile(const char* key) override {
    // The odd default tells a missing key, reported as nullopt, from a key stored with an empty
    // value.
    const std::string v = jex::GetProfileString(kProfileSection, key, "\x01");
    if (v == "\x01") return std::nullopt;
    return v;
  }
  void WriteProfile(const char* key, const std::string& value) override {
    (void)jex::WriteProfileString(kProfileSection, key, value);
  }
  bool AskYesNo(const char* caption, const char* text) override {
    return w_->services().Ask(caption, text, false) == Answer::kYes;
  }
  std::string SiteAddress() override { return JEX_SITE_ADDRESS; }
  bool OpenUrl(const std::string& url) override { return w_->services().OpenUrl(url); }
  void SleepMs(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  // Closing goes through closeEvent, so the profile is still written.
  void DestroyOwner() override { w_->close(); }

 private:
  MainWindow* w_;
};

constexpr vornplay::VersionBuild kFrontEndBuild{"2004-12-10", "1.7d"};

}  // namespace

// An index outside 0 to 5, such as a combo box's -1, falls back to the first type. Types with
// "*.exe" also get the names of the players found in the folder, so the result holds for that
// folder only. "Flimber files" looks for Flimber players alone; "All files" returns early.
QStringList FileTypeFilters(int type, const std::string& folder) {
  const FileType& t = kFileTypes[type >= 0 && type < 6 ? type : 0];
  QStringList filters = Patterns(t.patterns);
  if (!filters.contains("*.exe")) return filters;
  std::vector<FileKind> kinds;
  if (filters.contains("*.vrn")) kinds.push_back(FileKind::kVorn);
  if (filters.contains("*.flm")) kinds.push_back(FileKind::kFlimber);
  for (const std::string& n : PlayersWithMovies(folder, DiskProbe(), kinds)) filters << LiteralPattern(n);
  return filters;
}

MainWindow::MainWindow(const std::string& program_folder, const std::string& start)
    : services_(this), fe_(services_, DiskProbe()), start_(start) {
  // A relative start file names a file of the folder jexvideo was started in.
  if (start_.size() >= 2 && start_.front() == '"' && start_.back() == '"') start_ = start_.substr(1, start_.size() - 2);
  // Must be done before ShowFolder below changes the working folder, or the name would be resolved
  // against the wrong place.
  if (!start_.empty()) start_ = QDir::current().absoluteFilePath(QString::fromStdString(start_)).toStdString();
  // The two objects refer to each other: fe_ is built on services_, so services_ can learn of fe_
  // only now.
  services_.set_front_end(&fe_);
  fe_.program_folder = program_folder;
  if (!fe_.program_folder.empty() && fe_.program_folder.back() != '/') fe_.program_folder += '/';
  fe_.site = JEX_SITE_ADDRESS;
  // The process id serves until showEvent can put an X11 window number in its place.
  fe_.owner = static_cast<uint64_t>(::getpid());
  ReadProfile();
  setWindowTitle(tr("Jex Video Tools"));

  auto* top = new QVBoxLayout(this);
  auto* look = new QHBoxLayout;
  folder_ = new QLineEdit;
  auto* up = new QToolButton;
  up->setText(tr("Up"));
  auto* look_label = new QLabel(tr("Look &in:"));
  look_label->setBuddy(folder_);
  look->addWidget(look_label);
  look->addWidget(folder_, 1);
  look->addWidget(up);
  top->addLayout(look);

  model_ = new QFileSystemModel(this);
  model_->setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot);
  // Files that don't match are hidden rather than shown greyed out. AllDirs above exempts folders
  // from the filters, so one can still walk through them.
  model_->setNameFilterDisables(false);
  view_ = new QListView;
  view_->setModel(model_);
  view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view_->setViewMode(QListView::ListMode);
  top->addWidget(view_, 1);

  auto* name_row = new QHBoxLayout;
  name_ = new QLineEdit;
  auto* play = new QPushButton(tr("&Play"));
  play->setDefault(true);
  play->setObjectName("play");
  auto* name_label = new QLabel(tr("File &name:"));
  name_label->setBuddy(name_);
  name_row->addWidget(name_label);
  name_row->addWidget(name_, 1);
  name_row->addWidget(play);
  top->addLayout(name_row);
  auto* type_row = new QHBoxLayout;
  types_ = new QComboBox;
  for (const FileType& t : kFileTypes) types_->addItem(QString::fromUtf8(t.name));
  // The type names are long: they must not set the window's width.
  types_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  types_->setMinimumContentsLength(24);
  auto* close_button = new QPushButton(tr("Close"));
  close_button->setObjectName("close");
  auto* type_label = new QLabel(tr("Files of &type:"));
  type_label->setBuddy(types_);
  type_row->addWidget(type_label);
  type_row->addWidget(types_, 1);
  type_row->addWidget(close_button);
  top->addLayout(type_row);

  auto* group = new QGroupBox(tr(" Jex Video Tools: "));
  auto* grid = new QGridLayout(group);
  struct B {
    int id;
    const char* caption;
    std::function<void()> action;
  };
  // The order here is the order on the screen, five to a row: entry 7, "Fil&e info", goes to row 7
  // / 5 = 1, column 7 % 5 = 2. The id names the button ("b154") and is its key in buttons_.
  // Actions that use the selection test SelectionUsable first; the others work with any text in
  // the name box.
  const std::vector<B> bs = {
      {149, "&Vorn it!", [this] { if (SelectionUsable()) RunCompressor(false); }},
      {150, "&Flimb it!", [this] { if (SelectionUsable()) RunCompressor(true); }},
      {159, "Ad&vanced play", [this] { if (SelectionUsable()) AdvancedPlay(Selection()); }},
      {157, "Mi&x in sound", [this] { if (SelectionUsable()) RunMixer(); }},
      {155, "C&onvert a file", [this] { if (SelectionUsable()) RunConverter(); }},
      {160, "Analy&ze file", [this] { if (SelectionUsable()) fe_.AnalyzeSelection(Selection()); }},
      {156, "&List files...", [this] { if (SelectionUsable()) OpenListEditor(Selection()); }},
      {154, "Fil&e info", [this] { if (SelectionUsable()) fe_.ShowFileInfo(Selection()); }},
      {158, "S&ystem info", [this] { fe_.ShowSystemInfo(); }},
      {153, "Bat&ch", [this] { if (SelectionUsable()) fe_.OpenBatchEditor(Selection()); }},
      {161, "New ve&rsion?", [this] { AskVersionCheck(); }},
      {151, "&Help", [this] { fe_.OpenHelpTopic("lp2"); }},
      {152, "FA&Qs", [this] { fe_.OpenVornFaq(); }},
      {101, "&About", [this] { ShowAbout(); }},
  };
  int i = 0;
  for (const B& b : bs) {
    auto* button = new QPushButton(tr(b.caption));
    button->setObjectName(QString("b%1").arg(b.id));
    button->setAutoDefault(false);
    grid->addWidget(button, i / 5, i % 5);
    ++i;
    buttons_[b.id] = button;
    connect(button, &QPushButton::clicked, this, b.action);
  }
  buttons_[149]->setIcon(jex::qt::Icon(jex::qt::SuiteIcon::kJexVid));
  buttons_[150]->setIcon(jex::qt::Icon(jex::qt::SuiteIcon::kFlmVid));
  top->addWidget(group);
  report_ = new QLabel;
  report_->setWordWrap(true);
  top->addWidget(report_);

  connect(play, &QPushButton::clicked, this, [this] { Play(); });
  connect(close_button, &QPushButton::clicked, this, [this] { close(); });
  connect(name_, &QLineEdit::returnPressed, this, [this] { Play(); });
  // textEdited comes from typing only, not from setText or clear, so a reason stored by
  // OnSelectionChanged survives its own changes to the box.
  connect(name_, &QLineEdit::textEdited, this, [this] { refused_.clear(); });
  connect(up, &QToolButton::clicked, this, [this] { ShowFolder(".."); });
  connect(folder_, &QLineEdit::returnPressed, this, [this] { ShowFolder(folder_->text().toStdString()); });
  connect(view_, &QListView::activated, this, [this](const QModelIndex& ix) { OnActivated(ix); });
  // The view gets a new selection model with setModel, so this connection has to follow that call.
  connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { OnSelectionChanged(); });
  // Connected after the types were added, so filling the box doesn't set it off. Picking a type
  // drops a typed pattern, which would otherwise go on winning in ApplyFileType.
  connect(types_, &QComboBox::currentIndexChanged, this, [this] {
    typed_filter_.clear();
    ApplyFileType();
  });
  auto* back = new QShortcut(QKeySequence(Qt::Key_Backspace), view_);
  connect(back, &QShortcut::activated, this, [this] { ShowFolder(".."); });
  auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(esc, &QShortcut::activated, this, [this] { close(); });

  // A folder on the command line is shown; a file is opened once the window is up.
  std::string first = fe_.path;
  if (!start_.empty() && QFileInfo(QString::fromStdString(start_)).isDir()) {
    first = start_;
    // Cleared so that the queued opening in showEvent finds nothing left to open.
    start_.clear();
  }
  if (first.empty()) first = QDir::currentPath().toStdString();
  ShowFolder(first);
  if (fe_.path.empty()) ShowFolder(QDir::currentPath().toStdString());

  move(x_, y_);
  // Without a stored size ReadProfile leaves both at 0, and the fixed size is used.
  if (w_ > 0 && h_ > 0) resize(w_, h_);
  else resize(640, 520);
}

MainWindow::~MainWindow() {
  // After a closeEvent the pointer is null and this does nothing; it matters for a window
  // destroyed without being closed.
  delete link_notifier_;  // before its socket is closed
  link_.Close();
}

// stored_ keeps each tool's settings as text under its profile key. The tool dialogs start from
// these texts and replace them, and WriteProfile puts them all back.
void MainWindow::ReadProfile() {
  fe_.path = jex::GetProfileString(kProfileSection, "Path", "");
  for (const StoredText& k : {kVornCompKey, kVornMixKey, kFlimbCompKey, kFlimbMixKey, kVornPlayKey, kFlimbPlayKey,
                              kVornConvKey})
    stored_[k.key] = jex::GetProfileString(kProfileSection, k.key, k.def);
  x_ = jex::GetProfileInt(kProfileSection, "X", 100);
  y_ = jex::GetProfileInt(kProfileSection, "Y", 100);
  w_ = jex::GetProfileInt(kProfileSection, "W", 0);
  h_ = jex::GetProfileInt(kProfileSection, "H", 0);
}

void MainWindow::WriteProfile() {
  // Only the first close writes; a repeated close event leaves the stored values as they are.
  if (profile_written_) return;
  profile_written_ = true;
  (void)jex::WriteProfileString(kProfileSection, "Path", fe_.path);
  for (const auto& [key, value] : stored_) (void)jex::WriteProfileString(kProfileSection, key, value);
  // The frame's top-left, which move() takes back, and the size that resize() takes back.
  const QRect normal = normalGeometry().isValid() ? normalGeometry() : geometry();
  // The width of the frame's left and top edges. With the contents at (104, 130) and the frame at
  // (100, 100) this is (4, 30), and a normal position of (104, 130) is stored as (100, 100).
  // Storing the contents' position would shift the window at each start.
  const QPoint frame = geometry().topLeft() - frameGeometry().topLeft();
  (void)jex::WriteProfileInt(kProfileSection, "X", normal.x() - frame.x());
  (void)jex::WriteProfileInt(kProfileSection, "Y", normal.y() - frame.y());
  (void)jex::WriteProfileInt(kProfileSection, "W", normal.width());
  (void)jex::WriteProfileInt(kProfileSection, "H", normal.height());
}

void MainWindow::closeEvent(QCloseEvent* e) {
  WriteProfile();
  // The notifier goes before its socket: the event loop would find the socket closed.
  delete link_notifier_;
  // The destructor deletes this pointer again, so it must not keep the old address.
  link_notifier_ = nullptr;
  link_.Close();
  e->accept();
}

void MainWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // A window is also shown again after being hidden; the socket and the queued work belong to the
  // first time only.
  if (shown_once_) return;
  shown_once_ = true;
  // The front end's number: its X11 window where there is one.
  if (QGuiApplication::platformName() == "xcb") fe_.owner = static_cast<uint64_t>(winId());
  // Follows the choice of owner, because the socket listens under that number.
  StartLink();
  // The start file and the version check run once, from the event loop.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (start_.empty()) return;
        const std::string file = start_;
        start_.clear();
        // The file is put in quotes below to pass as a selection, so a name that can't be quoted
        // is refused with its reason.
        if (const std::string why = UnquotableReason(file); !why.empty()) return services_.Notice(why);
        if (IsListFileName(file)) OpenListEditor("\"" + file + "\"");
        else AdvancedPlay("\"" + file + "\"");
      },
      Qt::QueuedConnection);
  QMetaObject::invokeMethod(
      this,
      [this] {
        FrontEndVersionHost host(this);
        vornplay::CheckForNewVersion(host, kFrontEndBuild);
      },
      Qt::QueuedConnection);
}

void MainWindow::StartLink() {
  jex::Result<jex::LinkServer> s = jex::LinkServer::ListenNumber(fe_.owner);
  if (!s) return;  // reports are a convenience: without the socket the tools still run
  link_ = std::move(s.value());
  // Made only after the socket has moved into link_, since it watches that member's descriptor.
  link_notifier_ = new QSocketNotifier(link_.fd(), QSocketNotifier::Read, this);
  connect(link_notifier_, &QSocketNotifier::activated, this, [this] { TakeReports(); });
}

// Takes connections until none is waiting, as one signal may stand for several. One that delivers
// no record is dropped unanswered, while a record with an unknown tag still gets its reply.
void MainWindow::TakeReports() {
  for (;;) {
    jex::Result<jex::LinkConnection> c = link_.Accept(0);
    if (!c) return;
    jex::Result<jex::LinkRecord> r = c->Receive(1000, 64 * 1024);
    if (!r) continue;
    if (r->tag == kReportTag) {
      // Zero bytes at the end would become part of the label's text, so they are cut off first.
      std::string text = r->bytes;
      while (!text.empty() && text.back() == '\0') text.pop_back();
      report_->setText(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
    } else if (r->tag == kRestoreTag) {
      showNormal();
      raise();
    }
    (void)c->Reply(1, 1000);
  }
}

// Resolves a relative name against the folder shown: from "/home/films", ".." gives "/home". This
// is done on the text alone, so going up from a linked folder leads to the parent in the path
// shown, not to the parent of the link's target.
void MainWindow::ShowFolder(const std::string& folder) {
  QString f = QString::fromStdString(folder);
  QDir base(QString::fromStdString(fe_.path.empty() ? QDir::currentPath().toStdString() : fe_.path));
  const QString joined = QDir::isAbsolutePath(f) ? f : base.absoluteFilePath(f);
  // Above the root is the root (cleanPath keeps a leading "/..").
  const QString abs =
      QDir::cleanPath(QString::fromStdString(std::filesystem::path(joined.toStdString()).lexically_normal().string()));
  // Anything but an existing folder leaves the path, view and name box untouched.
  if (!QFileInfo(abs).isDir()) return;
  fe_.path = abs.toStdString();
  // The process follows the folder shown: selection names are relative to it.
  if (::chdir(fe_.path.c_str()) != 0) {
  }
  // Follows the change of path, because the filters include players found in the new folder.
  ApplyFileType();
  model_->setRootPath(abs);
  view_->setRootIndex(model_->index(abs));
  folder_->setText(abs);
  // The names in the box belonged to the folder just left. A caller that wants text there must set
  // it after this call.
  name_->clear();
}

void MainWindow::ApplyFileType() {
  model_->setNameFilters(typed_filter_.isEmpty() ? FileTypeFilters(types_->currentIndex(), fe_.path) : typed_filter_);
}

void MainWindow::ApplyTypedFilter(const std::string& text) {
  std::string patterns = text;
  const size_t slash = text.rfind('/');
  if (slash != std::string::npos) {
    const std::string folder = slash == 0 ? "/" : text.substr(0, slash);
    if (!QFileInfo(QString::fromStdString(JoinPath(fe_.path, folder))).isDir())
      return services_.Notice(FileNotFoundMessage(text));
    patterns = text.substr(slash + 1);
  }
  // Set before ShowFolder, which applies the filter itself; the later ApplyFileType serves a
  // pattern without a folder.
  typed_filter_ = Patterns(patterns.c_str());
  if (slash != std::string::npos) ShowFolder(text.substr(0, slash == 0 ? 1 : slash));
  ApplyFileType();
  // Puts the pattern back after ShowFolder has emptied the name box.
  SetSelection(patterns);
}

std::string MainWindow::Selection() const { return name_->text().toStdString(); }

// A reason kept from the view comes first, then that of the first typed name that can't be quoted.
// An empty box passes, so callers must deal with having no names.
bool MainWindow::SelectionUsable() {
  std::string why = refused_;
  for (const std::string& n : SplitSelection(Selection()))
    if (why.empty()) why = UnquotableReason(n);
  if (why.empty()) return true;
  services_.Notice(why);
  return false;
}
void MainWindow::SetSelection(const std::string& text) { name_->setText(QString::fromStdString(text)); }

void MainWindow::OnSelectionChanged() {
  std::vector<std::string> names;
  refused_.clear();
  for (const QModelIndex& ix : view_->selectionModel()->selectedIndexes()) {
    if (model_->isDir(ix)) continue;
    const std::string n = model_->fileName(ix).toStdString();
    // A name that cannot be quoted stays out of the name box; using the selection says why.
    if (const std::string why = UnquotableReason(n); !why.empty()) {
      if (refused_.empty()) refused_ = why;
      continue;
    }
    names.push_back(n);
  }
  if (names.empty()) {
    // With only refused files selected the box is emptied, so that an earlier name isn't used in
    // their place. With no file selected at all, typed text stays.
    if (!refused_.empty()) name_->clear();
    return;
  }
  SetSelection(names.size() == 1 ? names[0] : QuoteSelection(names));
}

void MainWindow::OnActivated(const QModelIndex& index) {
  if (model_->isDir(index)) {
    ShowFolder(model_->filePath(index).toStdString());
    return;
  }
  // An activated file need not be selected, and then OnSelectionChanged has not put its name in
  // the box. A refusal stored here is reported by Play.
  if (!view_->selectionModel()->isSelected(index)) {
    refused_ = UnquotableReason(model_->fileName(index).toStdString());
    if (refused_.empty()) SetSelection(model_->fileName(index).toStdString());
  }
  Play();
}

void MainWindow::Play() {
  if (!SelectionUsable()) return;
  const std::string sel = Selection();
  const std::vector<std::string> names = SplitSelection(sel);
  if (names.empty()) return;
  if (names.size() == 1) {
    const QFileInfo info(QString::fromStdString(JoinPath(fe_.path, names[0])));
    if (info.isDir()) return ShowFolder(names[0]);
    // Only a name that doesn't exist is taken as a pattern, so a real file with "*" or "?" in its
    // name is still played.
    if (!info.exists() && names[0].find_first_of("*?") != std::string::npos) return ApplyTypedFilter(names[0]);
  }
  if (fe_.PlaySelection(sel) == PlayOutcome::kOpenListEditor) OpenListEditor(sel);
}

void MainWindow::AskVersionCheck() {
  // Asking makes no sense without an address to open, so this comes before the question.
  if (fe_.site.empty()) return services_.Notice(kNoVersionCheck);
  if (services_.Ask("New version check...",
                    "Would you like to check for a newer version of Vorn on the Internet?\n\nIf you choose to check "
                    "for a new version, Vorn will close to allow the update to install.",
                    false) != Answer::kYes)
    return;
  FrontEndVersionHost host(this);
  if (!vornplay::OpenVersionPage(host, kFrontEndBuild)) services_.Notice(kPageNotOpened);
}

void MainWindow::ShowAbout() {
  QMessageBox::information(this, tr("About Jex Video Tools..."),
                           tr("Jex Video Tools\n\nVorn Version 1.7d\nFlimber Version 4.2a\n\n"
                              "Made by the Jex Video Tools developers."));
}

// run_dialog, when set, replaces showing the dialog and must return the same button codes, which
// RunConverter compares with kButtonOk and kButtonCancel.
int MainWindow::RunDialog(ToolDialog& d) { return run_dialog ? run_dialog(d) : d.Run(); }

// Gives nullopt when CheckSelection yields no first name, and the tool then stops. CheckSelection
// also sets batch; the question about a sequence is put only for a single input.
std::optional<MainWindow::ToolInput> MainWindow::TakeToolInput() {
  ToolInput in;
  in.selection = Selection();
  std::optional<std::string> first = fe_.CheckSelection(in.selection, &in.batch);
  if (!first) return std::nullopt;
  in.first = *first;
  if (!in.batch) fe_.AskSequence(in.first);
  return in;
}

}  // namespace jexvideo
