// "Ad&vanced play": the player dialogs, which stay open after each "&Play", and the EXE
// compiler that they hand their list and switches to.
#include "platform/profile.h"

#include "platform/qt/icons.h"
#include "programs/jexvideo/naming.h"
#include "programs/jexvideo/settings.h"
#include "programs/jexvideo/ui/main_window.h"
#include "programs/jexvideo/ui/setting_groups.h"
#include "programs/jexvideo/ui/tool_dialog.h"
#include "programs/jexvideo/util_text.h"

namespace jexvideo {

namespace {

// "Loop the playback" and "Use this frame rate": a box and the value it enables.
void BoxWithValue(Binder& b, QFormLayout* f, const QString& caption, bool* set, std::string* value, NumberRule rule) {
  // The enabling condition copies the pointer `set`, not a reference to this parameter, because it
  // is called long after this function has returned. The bool it points to must live as long as
  // the dialog.
  QCheckBox* box = b.Check(caption, set);
  QLineEdit* e = b.Number(value, rule);
  Row(f, box, e);
  b.EnableWhen([set] { return *set; }, {e});
}

// A set flag means that the key is disabled, as the group's title says, not that it works.
QGroupBox* KeysGroup(Binder& b, bool* pause, bool* skip, bool* cancel) {
  return Group(" Disable keys: ", Stack({b.Check("Pause (space bar)", pause), b.Check("Skip to next (period)", skip),
                                         b.Check("Cancel (escape)", cancel)}));
}

// `size` applies to the width and height alone, while left and top accept a minus for both
// players. The Vorn dialog passes a rule that allows negative scales, so -2 doubles the size; the
// Flimber dialog passes a plain count.
QGridLayout* Position(Binder& b, std::string* x, std::string* y, std::string* w, std::string* h, NumberRule size) {
  return Pairs({{"Left:", b.Number(x, NumberRule::Signed())},
                {"Top:", b.Number(y, NumberRule::Signed())},
                {"Width:", b.Number(w, size)},
                {"Height:", b.Number(h, size)}},
               2);
}

// The playback group: loop count and frame rate with their boxes, then the flags.
template <typename S>
QGroupBox* PlaybackGroup(Binder& b, S& s, std::initializer_list<std::pair<const char*, bool*>> flags) {
  // Works for any settings type with `loop`, `loop_count`, `rate` and `rate_value`, which lets
  // both player dialogs share it. The flags become rows in the order given.
  QFormLayout* play = Form();
  BoxWithValue(b, play, "Loop the playback (blank for infinite):", &s.loop, &s.loop_count, NumberRule::Count());
  BoxWithValue(b, play, "Use this frame rate (blank for fast):", &s.rate, &s.rate_value, NumberRule::Fraction());
  for (auto [caption, flag] : flags) Row(play, b.Check(caption, flag));
  return Group(" Playback: ", play);
}

// Binds the controls to the caller's `s` without filling them; AdvancedPlay calls Load afterwards.
// The binder keeps pointers and a reference into `s`, so it has to be the object that the caller
// later turns into switch text.
void BuildVornPlay(ToolDialog& d, VornPlaySettings& s) {
  Binder& b = d.binder();
  std::vector<QVBoxLayout*> col = Columns(d.body(), 2);
  col[0]->addWidget(PlaybackGroup(b, s,
                                  {{"Show a playback summary", &s.summary},
                                   {"Show runtime playback statistics", &s.statistics},
                                   {"Don't skip frames", &s.no_skip},
                                   {"Don't pause when focus is lost", &s.no_pause},
                                   {"Preload the entire file into memory", &s.preload},
                                   {"Don't use multi-threaded I/O", &s.single_thread_io},
                                   {"Don't fill in open", &s.no_fill},
                                   {"Clear outside window to black", &s.clear_black},
                                   {"Hide Windows mouse cursor in the Vorn window", &s.hide_cursor},
                                   {"Use waveOut for output", &s.wave_out}}));
  col[0]->addWidget(KeysGroup(b, &s.key_pause, &s.key_skip, &s.key_cancel));

  // The position of a caption is its value, and the two players number their borders differently:
  // "No title bar or border" is third here but fourth in the Flimber dialog. The lists cannot be
  // exchanged.
  std::vector<QRadioButton*> border =
      b.Radio({"Title bar and border", "Thick border / no title bar", "No title bar or border"}, &s.border);
  auto* window = new QVBoxLayout;
  for (QRadioButton* r : border) window->addWidget(r);
  window->addWidget(b.Check("Always on top?", &s.on_top));
  window->addLayout(Position(
      b, &s.x, &s.y, &s.w, &s.h,
      NumberRule::SignedFraction("Negative numbers scale: -2 doubles, -1.5 gives 3/2, -1 fills the screen.")));
  col[1]->addWidget(Group(" Window: ", window));

  QFormLayout* display = Form();
  Row(display, "Decompression scaling options:",
      b.Choice({"As file was compressed", "2x height doubled", "2x height interlaced", "2x width doubled",
                "2x width and height doubled", "2x width and height interlaced", "1x interlaced for slow machines",
                "Force no scaling"},
               &s.scaling));
  Row(display, "Planes:",
      b.Choice({"use full color if possible", "force grayscale (faster)", "swap alpha for Y plane", "show alpha plane only"},
               &s.planes));
  // Entry 0 must remain "Don't switch to full screen.", because the depth box below is enabled by
  // a value other than 0. Counting from there, 640x480 is entry 8.
  QComboBox* mode = b.Choice({"Don't switch to full screen.", "320x200 full screen.", "320x240 full screen.",
                              "320x400 full screen.", "400x300 full screen.", "480x360 full screen.", "512x384 full screen.",
                              "640x400 full screen.", "640x480 full screen.", "800x600 full screen.",
                              "960x720 full screen.", "1024x768 full screen.", "1152x852 full screen.",
                              "1280x1024 full screen."},
                             &s.full_screen);
  QComboBox* depth = b.WideChoice({"at 16-bits", "at 24-bits", "at 32-bits", "at 8-bits",
                                   "at least high-color (16, 32, then 24)", "try true-color (32, 24, then 16)",
                                   "only true-color (32, then 24)"},
                                  &s.depth);
  // Asks for room for 16 characters, far fewer than the longest entry needs, so that the mode and
  // depth boxes fit side by side in one row.
  depth->setMinimumContentsLength(16);
  // The row's label can have just one buddy, the mode box, so the depth box needs its own name for
  // screen readers.
  depth->setAccessibleName("Depth");
  auto* full_screen = new QHBoxLayout;
  full_screen->addWidget(mode);
  full_screen->addWidget(depth);
  // The row's field is a layout holding two boxes, and Qt gives a label no buddy for a layout. The
  // label is therefore made by hand and tied to the mode box.
  auto* full_screen_label = new QLabel("Full-screen:");
  full_screen_label->setBuddy(mode);
  display->addRow(full_screen_label, full_screen);
  // The depth matters only when a full-screen mode is chosen.
  b.EnableWhen([&s] { return s.full_screen != 0; }, {depth});
  QComboBox* blit = b.Choice(
      {"Choose blitting style automatically.", "DirectDraw to primary surface (best quality, very fast)",
       "DIB Section (best quality, most compatible)", "DirectDraw YV12 overlay", "DirectDraw YUY2 overlay",
       "DirectDraw UYVY overlay", "DirectDraw YV12 off-screen", "DirectDraw YUY2 off-screen", "DirectDraw UYVY off-screen",
       "DirectDraw RGB video memory off-screen", "DirectDraw RGB system memory off-screen"},
      &s.blitting);
  Row(display, "Blitting style:", blit);
  col[1]->addWidget(Group(" Display: ", display));

  QFormLayout* reading = Form();
  Row(reading, "Memory for read ahead buffer (in bytes):", b.Number(&s.read_ahead, NumberRule::Count()));
  Row(reading, "Simulate this read speed (bytes/sec - 300000 for 2x CD-ROM):",
          b.Number(&s.read_speed, NumberRule::Count()));
  Row(reading, "Play this sound track number:", b.Number(&s.track, NumberRule::Count()));
  col[1]->addWidget(Group(" Reading and sound: ", reading));
  for (QVBoxLayout* c : col) c->addStretch(1);
}

// Follows the same contract as BuildVornPlay: it binds to the caller's `s` and leaves the filling
// to Load. Captions and their order belong to the Flimber switches and differ from the Vorn lists
// even where they look alike.
void BuildFlimbPlay(ToolDialog& d, FlimbPlaySettings& s) {
  Binder& b = d.binder();
  std::vector<QVBoxLayout*> col = Columns(d.body(), 2);
  col[0]->addWidget(PlaybackGroup(b, s,
                                  {{"Show a playback summary", &s.summary},
                                   {"Show frame numbers in caption", &s.frame_numbers},
                                   {"Don't skip frames", &s.no_skip},
                                   {"Don't pause when focus is lost", &s.no_pause},
                                   {"Preload the entire file into memory", &s.preload},
                                   {"Fill read ahead on file open", &s.fill_read_ahead},
                                   {"Use DirectSound", &s.direct_sound},
                                   {"Sound only", &s.sound_only}}));
  col[0]->addWidget(KeysGroup(b, &s.key_pause, &s.key_skip, &s.key_cancel));

  std::vector<QRadioButton*> border = b.Radio(
      {"Title bar and border", "Thick border / no title bar", "Thin border / no title bar", "No title bar or border"},
      &s.border);
  auto* window = new QVBoxLayout;
  for (QRadioButton* r : border) window->addWidget(r);
  window->addWidget(b.Check("Always on top?", &s.on_top));
  window->addWidget(b.Check("Hide Windows mouse cursor in the Flimber window", &s.hide_cursor));
  window->addLayout(Position(b, &s.x, &s.y, &s.w, &s.h, NumberRule::Count()));
  col[1]->addWidget(Group(" Window: ", window));

  QFormLayout* display = Form();
  Row(display, "Resolution:", b.Choice({"Current", "640x400", "640x480", "800x600", "1024x768"}, &s.resolution));
  Row(display, "Palette control:", b.Choice({"Remap if necessary", "Remap to system", "Never remap"}, &s.palette));
  Row(display, "Height scale:",
      b.Choice({"As compressed", "Height interlaced", "Height doubled", "Force no scaling"}, &s.height_scale));
  Row(display, "Blitting style:",
      b.Choice({"Choose automatically", "320x240 DispDIB", "320x200 DispDIB", "Standard DIBs", "DIBSection or WinG"},
               &s.blitting));
  Row(display, "On 2x zoom:", b.Choice({"Doubled pixels", "Interlaced pixels", "Smoothed pixels"}, &s.zoom));
  Row(display, b.Check("No blit acceleration", &s.no_acceleration));
  col[1]->addWidget(Group(" Display: ", display));

  QFormLayout* reading = Form();
  Row(reading, "Total memory to use for the read ahead buffer (in bytes):", b.Number(&s.read_ahead, NumberRule::Count()));
  Row(reading, "Simulate this read speed:", b.Number(&s.read_speed, NumberRule::Count()));
  // This is a bit mask, unlike the single track number of the Vorn dialog: 5 is binary 101 and
  // picks bits 0 and 2. The signed rule is what lets -1 be typed.
  Row(reading, "Play tracks (masked):", b.Number(&s.tracks, NumberRule::Signed("-1 sets every bit: all tracks.")));
  col[0]->addWidget(Group(" Reading and sound: ", reading));
  for (QVBoxLayout* c : col) c->addStretch(1);
}

// Holds the choices that the dialog edits before they go into the job. A new one is made for each
// compile, so these choices are not remembered. The screen saver choice reaches the job through
// the output name's extension.
struct ToExeForm {
  bool overwrite = false;
  bool screen_saver = false;
  int target = 0;
};

}  // namespace

// Asks how several files are to be compiled, lets the user edit the names and switches, then runs
// the compiler or hands the job to the batch editor. `owner` is the dialog that this one opens
// over. Changed switches serve this compile alone: nothing is written back to the caller or to
// `stored_`.
void MainWindow::RunToExe(QWidget* owner, const std::vector<std::string>& names, const std::string& switches, bool vorn) {
  ToExeJob job;
  job.vorn = vorn;
  if (names.size() > 1) {
    // Yes makes one EXE per file, No puts the files into one EXE, and Cancel leaves before any
    // dialog is shown. For three movies that means three EXE files or a single one.
    const Answer a = services_.Ask(kBatchCaption,
                                   "You have selected multiple files, do you want to convert in them into separate EXE "
                                   "files (if no, then we will convert them into one big EXE file)?",
                                   true);
    if (a == Answer::kCancel) return;
    job.per_file = a == Answer::kYes;
  }
  // Drops the offset that marks a movie inside another file, so "show.exe|4096" goes in as
  // "show.exe".
  for (const std::string& n : names) job.inputs.push_back(RemoveCharAndDigits(n, '|'));
  // This must come before the output name is made, which reads `job.inputs[0]`.
  if (job.inputs.empty()) return services_.Notice(kNothingSelected);
  std::string inputs = QuoteSelection(job.inputs);
  // With one EXE per file the output is a folder, at first the current one. Otherwise it is a file
  // name proposed from the first input.
  std::string output = job.per_file ? fe_.path : MakeOutputName(job.inputs[0], kKindExe);
  std::string sw = Trimmed(switches);
  ToExeForm values;
  ToolDialog::Buttons buttons;
  buttons.ok = tr("Co&mpile");
  // With one EXE per file the Compile button is off, which leaves the batch editor as the way to
  // carry out the job.
  buttons.ok_enabled = !job.per_file;
  buttons.help = [this] { fe_.OpenHelpTopic("2ex"); };
  buttons.faq = [this] { fe_.OpenVornFaq(); };
  ToolDialog d(owner, tr("Jex Video to EXE Compiler..."), buttons);
  d.setWindowIcon(jex::qt::Icon(vorn ? jex::qt::SuiteIcon::kJexVid : jex::qt::SuiteIcon::kFlmVid));
  Binder& b = d.binder();
  d.body()->addWidget(d.NameGroup(tr(" &Video files to compile: "), &inputs, [this, vorn](QLineEdit* e) {
    // The Vorn or the Flimber files, several at once.
    const std::string s = ChooseInputs(vorn ? 3 : 4, true, tr("Choose the input video files..."));
    // Nothing chosen gives an empty text, and the list already in the edit is kept.
    if (!s.empty()) e->setText(QString::fromStdString(s));
  }));
  QCheckBox* saver = b.Check("Create screen saver (instead of EXE)?", &values.screen_saver);
  // The kind is passed as a function because the screen saver box can change it while the dialog
  // is open; a value fixed here would go stale.
  d.body()->addWidget(d.NameGroup(job.per_file ? tr(" &Output directory info: ") : tr(" &Output file info: "), &output,
                                  BrowseOutput(job.per_file, [&values] { return values.screen_saver ? kKindScr : kKindExe; },
                                               tr("Choose the output EXE filename...")),
                                  {b.Check("Automatic overwrite?", &values.overwrite), saver}));
  QLineEdit* sw_edit = d.NameEdit(&sw);
  auto* list = new QPushButton(tr("List..."));
  // Qt makes push buttons in a dialog auto-default, so without this Enter could press "List..." in
  // place of the dialog's own default button.
  list->setAutoDefault(false);
  auto* sw_label = new QLabel(tr("Compile using what player switches:"));
  sw_label->setBuddy(sw_edit);
  auto* sw_row = new QHBoxLayout;
  sw_row->addWidget(sw_label);
  sw_row->addWidget(sw_edit, 1);
  sw_row->addWidget(list);
  d.body()->addLayout(sw_row);
  // The values are 0 to 2 in this order. The conditions below return false whatever is chosen, so
  // the controls they cover stay disabled for as long as the dialog is open.
  std::vector<QRadioButton*> target = b.Radio({"Win 95, Win 98, or Win NT", "Windows 3.1", "MS-DOS "}, &values.target);
  d.body()->addWidget(Group(" Target system: ", Line({target.begin(), target.end()})));
  // The Vorn player has one stub only; the Flimber players make no screen savers.
  if (vorn) b.EnableWhen([] { return false; }, {target[1], target[2]});
  else b.EnableWhen([] { return false; }, {saver});
  // Load runs before the toggled handler is connected, so filling the boxes cannot rewrite the
  // proposed output name.
  b.Load();
  // Keeps the output name in step with the screen saver box. The dialog is the connection's
  // context object, so the handler goes away with it.
  QObject::connect(saver, &QCheckBox::toggled, &d, [&d, &b, per_file = job.per_file](bool on) {
    // A folder has no extension to exchange, and a change made by Load is not the user's.
    if (per_file || b.loading()) return;
    std::string name = d.name_edit(1)->text().toStdString();
    // The old extension is cut before a new name is made: "clip.exe" becomes "clip", from which
    // the screen saver or EXE name is built.
    name.resize(FindExtension(name));
    d.name_edit(1)->setText(QString::fromStdString(MakeOutputName(name, on ? kKindScr : kKindExe)));
  });
  QObject::connect(list, &QPushButton::clicked, &d, [&] {
    // Save comes first so that `values.target` is the system chosen now, since the command depends
    // on it. The dialog stays open whether or not the player starts.
    b.Save();
    if (!services_.Start(StubHelpCommand(fe_, values.target, vorn))) services_.Notice("Error loading the player.");
  });
  d.save = [&] { b.Save(); };
  d.accept_check = [&] {
    // A blank output is refused for a folder as well as for a file name.
    if (Trimmed(inputs).empty() || Trimmed(output).empty()) {
      services_.Notice("No input video filename and/or output EXE filename chosen.");
      return false;
    }
    return true;
  };
  const int result = RunDialog(d);
  if (result == kButtonCancel) return;
  // The inputs are taken again from the text, because the user may have changed the list in the
  // dialog.
  job.inputs = SplitSelection(inputs);
  job.output = output;
  // "demo" becomes "demo.scr" or "demo.exe". A name with an extension is kept as typed, and a
  // folder gets none.
  if (!job.per_file && HasExtension(job.output) == std::string::npos) job.output += values.screen_saver ? ".scr" : ".exe";
  job.switches = sw;
  job.overwrite = values.overwrite;
  // The Vorn compile gets target 0 whatever the form holds, matching the two choices disabled
  // above.
  job.target = vorn ? 0 : values.target;
  if (result == kButtonOk)
    fe_.RunTool(ToExeCommand(fe_, job), "Jex Video Compiler");
  else
    fe_.SendToBatchEditor(ToExeBatchLines(fe_, job));
}

void MainWindow::AdvancedPlay(const std::string& selection) {
  // No value means that there is nothing to show a dialog for, and the stored switches stay
  // untouched. Otherwise the request gives the player kind, the names and perhaps switches of the
  // movie's own.
  std::optional<PlayerDialogRequest> req = fe_.AdvancedPlay(selection);
  if (!req) return;
  const bool vorn = req->kind == PlayerKind::kVorn;
  const StoredText key = vorn ? kVornPlayKey : kFlimbPlayKey;
  // A movie inside a player brings its own switches; the stored text comes back afterwards.
  const std::string kept = stored_[key.key];
  // `text` is the working copy that the buttons read and `save` replaces. `kept` stays as it was,
  // for the end of the method.
  std::string text = req->stored_switches ? *req->stored_switches : kept;
  // Offsets such as "|4096" are left out of the title, which is cut at 255 bytes. `req->names`
  // keeps both the offsets and the full list for the player.
  std::string list_title = RemoveCharAndDigits(QuoteSelection(req->names), '|');
  if (list_title.size() > 255) list_title.resize(255);
  const QString title =
      QString(vorn ? "Vorn Player - %1 ..." : "Flimber Player - %1 ...").arg(QString::fromStdString(list_title));

  // One body serves both settings types, and S gives access to the static FromSwitchText of the
  // type passed in. `settings` is this call's own copy and is declared before the dialog, so it
  // outlives the controls bound to it.
  auto run = [&](auto settings, auto build) {
    using S = decltype(settings);
    ToolDialog* dp = nullptr;
    ToolDialog::Buttons buttons;
    buttons.ok = tr("&Play");
    buttons.batch = false;
    buttons.help = [this, vorn] { fe_.OpenHelpTopic(vorn ? "bap" : "sap"); };
    buttons.faq = [this, vorn] { vorn ? fe_.OpenVornFaq() : fe_.OpenFlimbFaq(); };
    // Assigns into the same object that the controls are bound to, then shows it. `text` keeps the
    // earlier switches until the next `save`.
    buttons.defaults = [&] {
      settings = S::FromSwitchText("");
      dp->binder().Load();
    };
    // "&Play" starts the player and keeps the dialog open.
    buttons.ok_stays = [&] {
      // The command is built from `text`, so the controls must be saved first or the player would
      // start with the previous switches. `save` is assigned further down, but before the dialog
      // runs.
      dp->save();
      fe_.RunTool(PlayerDialogCommand(fe_, req->kind, req->names, text), vorn ? "Vorn Player" : "Flimber Player");
    };
    buttons.extra = {
        {tr("Set as Q&uick"),
         [&] {
           if (services_.Ask("Set the quick options...",
                             "Do you want to use the current settings as the quick play (Explorer double-click) settings?",
                             false) != Answer::kYes)
             return;
           // The quick-play switches go straight to the profile under their own key, apart from
           // the text that `stored_` keeps for this dialog.
           dp->save();
           (void)jex::WriteProfileString(kProfileSection, vorn ? "VornQuickPlay" : "FlimbQuickPlay", text);
         }},
        {tr("Make &EXE"),
         [&] {
           // Saves first so that the compiler dialog starts with the switches now on screen. It
           // opens over this dialog, which is still there when RunToExe returns.
           dp->save();
           RunToExe(dp, req->names, text, vorn);
         }},
    };
    ToolDialog d(this, title, buttons);
    d.setWindowIcon(jex::qt::Icon(vorn ? jex::qt::SuiteIcon::kJexVid : jex::qt::SuiteIcon::kFlmVid));
    dp = &d;
    build(d, settings);
    // Load has to follow `build`, which creates the controls it fills.
    d.binder().Load();
    d.save = [&] {
      // Controls go to `settings` first and from there to `text`; the other order would yield the
      // switches from before the edit.
      d.binder().Save();
      text = settings.ToSwitchText();
    };
    // The result is not needed: playing, the quick settings and the compiler run from their
    // buttons while the dialog is open.
    RunDialog(d);
  };
  if (vorn)
    run(VornPlaySettings::FromSwitchText(text), BuildVornPlay);
  else
    run(FlimbPlaySettings::FromSwitchText(text), BuildFlimbPlay);
  // Without switches of the movie's own, `text` is stored. It still equals `kept` if `save` never
  // ran, so the stored switches then stay the same.
  stored_[key.key] = req->stored_switches ? kept : text;
}

}  // namespace jexvideo
