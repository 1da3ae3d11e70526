// The mixers' dialog ("Mi&x in sound"): a sound file mixed into a Vorn or Flimber movie, or
// "-" to remove the movie's sound track.
#include "platform/qt/icons.h"
#include "programs/jexvideo/naming.h"
#include "programs/jexvideo/settings.h"
#include "programs/jexvideo/ui/main_window.h"
#include "programs/jexvideo/ui/setting_groups.h"
#include "programs/jexvideo/ui/tool_dialog.h"
#include "programs/jexvideo/util_text.h"

namespace jexvideo {

namespace {

// Each control is bound to a field of `s` by address and shows nothing until the binder's Load
// runs, so `s` must outlive the dialog. RunMixer keeps it as a local declared before the dialog.
void BuildMixer(ToolDialog& d, MixSettings& s, bool flimber) {
  Binder& b = d.binder();
  std::vector<QVBoxLayout*> col = Columns(d.body(), 2);

  QFormLayout* mixing = Form();
  Row(mixing, b.Check("Loop input audio", &s.loop));
  // The Flimber mixer adds 100 for Vorn audio: its level stays below 100.
  Row(mixing, "Sound compression level:", b.Number(&s.level, flimber ? NumberRule::Range(0, 99) : NumberRule::Count()));
  // The Vorn mixer gets no such box, so with it Save leaves `vorn_audio` as FromSwitchText set it.
  if (flimber) Row(mixing, b.Check("Use Vorn Audio compression", &s.vorn_audio));
  Row(mixing,
          flimber ? "Mix into what track number (1 to 7 - replaces existing track):"
                  : "Mix into what Vorn track number (replaces existing track data):",
          b.Number(&s.track, flimber ? NumberRule::Range(1, 7) : NumberRule::Count()));
  Row(mixing, "Force frame rate (fractional frame rates ok):", b.Number(&s.force_rate, NumberRule::Fraction()));
  Row(mixing, "Start mixing at what frame (use minus to specify milliseconds):",
          b.Number(&s.start_frame, NumberRule::Signed()));
  col[0]->addWidget(Group(" Mixing: ", mixing));

  QFormLayout* output = Form();
  Row(output, "Rate (11025, etc):", b.Number(&s.rate, NumberRule::Count()));
  output->addRow(TwoByTwo(SoundFormats(b, "Convert to ", &s.convert)));
  col[0]->addWidget(Group(" Output sound: ", output));

  QFormLayout* input = Form();
  Row(input, "Rate (11025, etc):", b.Number(&s.input_rate, NumberRule::Count()));
  Row(input, "Start input at (ms):", b.Number(&s.input_start, NumberRule::Signed()));
  Row(input, "End input at (ms):", b.Number(&s.input_end, NumberRule::Signed()));
  Row(input, "Input from track:", b.Number(&s.input_track, NumberRule::Count()));
  Row(input, "Skip into (bytes):", b.Number(&s.skip, NumberRule::Count()));
  // The five boxes share the one field `treat_as`. Their order links a box to its value, so a
  // reordered or inserted caption changes what stored switch texts mean.
  std::vector<QCheckBox*> treat =
      b.Toggle({"Treat as 8-bit/mono", "Treat as 8-bit/stereo", "Treat as 16-bit/mono", "Treat as 16-bit/stereo",
                "Mix as non-sound"},
               &s.treat_as);
  for (QCheckBox* c : treat) Row(input, c);
  col[1]->addWidget(Group(" Input sound: ", input));
  for (QVBoxLayout* c : col) c->addStretch(1);
}

}  // namespace

void MainWindow::RunMixer() {
  const std::string sel = Selection();
  const bool vorn = fe_.ChooseMixer(sel);
  const bool flimber = !vorn;
  const std::vector<std::string> names = SplitSelection(sel);
  if (names.empty()) return services_.Notice(kNothingSelected);
  if (names.size() > 2)
    return services_.Notice(flimber ? "You have selected too many files - highlight just a Flimber file and/or a sound file."
                                    : "You have selected too many files - highlight just a Vorn file and/or a sound file.");
  const FileKind want = flimber ? FileKind::kFlimber : FileKind::kVorn;
  std::string movie = names[0], sound = names.size() > 1 ? names[1] : "";
  // The two names may come in either order. For "song.wav" and "film.flm" the first is not of the
  // wanted kind and the second is, so they are swapped. If both are movies of that kind, the first
  // stays the movie and the second is taken as the sound.
  if (fe_.Identify(movie, true).kind != want) {
    if (!sound.empty() && fe_.Identify(sound, true).kind == want) {
      std::swap(movie, sound);
    } else {
      return services_.Notice(flimber ? "You didn't select a Flimber file to mix from."
                                      : "You didn't select a Vorn or Flimber file to mix.");
    }
  }
  // The sequence questions come before the output name and the title are derived from `movie`, so
  // both use the name as it stands after the answer.
  fe_.AskSequence(movie);
  if (!sound.empty()) fe_.AskSequence(sound);
  const StoredText key = flimber ? kFlimbMixKey : kVornMixKey;
  const int kind = flimber ? kKindFlm : kKindVrn;
  const std::string proposed = MakeOutputName(movie, kind);
  std::string output = proposed;
  // A key that has never been stored gives an empty text here, because operator[] adds the missing
  // entry.
  MixSettings settings = MixSettings::FromSwitchText(stored_[key.key], flimber);
  // The button handlers need the dialog, but the dialog's constructor needs the buttons. They
  // therefore capture this pointer, which is set once the dialog exists and before any button can
  // be pressed.
  ToolDialog* dp = nullptr;
  ToolDialog::Buttons buttons;
  buttons.ok = tr("&Mix");
  buttons.help = [this, flimber] { fe_.OpenHelpTopic(flimber ? "mas" : "mab"); };
  buttons.faq = [this, flimber] { flimber ? fe_.OpenFlimbFaq() : fe_.OpenVornFaq(); };
  // Puts back the settings and the proposed output name but leaves the sound name alone. Assigning
  // to the same `settings` object matters because the controls point into it. The stored text does
  // not change until `save` runs.
  buttons.defaults = [&] {
    settings = MixSettings::FromSwitchText(key.def, flimber);
    dp->name_edit(1)->setText(QString::fromStdString(proposed));
    dp->binder().Load();
  };
  ToolDialog d(this,
               QString(flimber ? "Flimber Audio Mixer - %1 ..." : "Vorn Audio Mixer - %1 ...").arg(QString::fromStdString(movie)),
               buttons);
  d.setWindowIcon(jex::qt::Icon(flimber ? jex::qt::SuiteIcon::kFlmVid : jex::qt::SuiteIcon::kJexVid));
  dp = &d;
  d.body()->addWidget(d.NameGroup(tr(" &Sound file to mix: "), &sound,
                                  [this](QLineEdit* e) {
                                    const std::string s = ChooseInputs(2, false, tr("Choose the input sound filename..."));
                                    // An empty answer means that nothing was chosen, and the name
                                    // already typed stays, even a "-".
                                    if (!s.empty()) e->setText(QString::fromStdString(s));
                                  },
                                  {Note("Enter \"-\" to remove the existing sound track (without mixing new audio).")}));
  d.body()->addWidget(d.NameGroup(tr(" &Output file info: "), &output,
                                  BrowseOutput(false, [kind] { return kind; },
                                               flimber ? tr("Choose the output Flimber filename...")
                                                       : tr("Choose the output Vorn filename...")),
                                  {d.binder().Check("Automatic overwrite?", &settings.overwrite)}));
  BuildMixer(d, settings, flimber);
  // Load must follow the last binding, the overwrite box included, or a control added later would
  // not show its setting.
  d.binder().Load();
  d.save = [&] {
    // The controls go into `settings` first and the switch text is made from them second. The
    // other way round would store the values from before the edit.
    d.binder().Save();
    stored_[key.key] = settings.ToSwitchText();
  };
  d.accept_check = [&] {
    // Blank names are refused, so "  " does not pass, while "-" does. Whether the files exist is
    // not checked here.
    if (Trimmed(sound).empty() || Trimmed(output).empty()) {
      services_.Notice(flimber ? "No input sound filename and/or output Flimber filename chosen."
                               : "No input sound filename and/or output Vorn filename chosen.");
      return false;
    }
    return true;
  };
  const int result = RunDialog(d);
  if (result == kButtonCancel) return;
  MixJob job;
  job.flimber = flimber;
  // The dialog edits the sound and output names but not the movie, so this looks at the same movie
  // that was accepted above, now to learn where it starts.
  const Identification id = IdentifyVideoFile(fe_.path, movie, true, DiskProbe());
  // A movie that starts inside another file is named with its offset: "show.exe" with the movie at
  // 4096 becomes "show.exe|4096". Offset 0 keeps the plain name.
  job.movie = id.movie_offset ? movie + "|" + std::to_string(id.movie_offset) : movie;
  job.sound = sound;
  job.output = output;
  // npos means that the name has no extension: "out" becomes "out.flm" or "out.vrn", while a name
  // with any other extension is kept as typed.
  if (HasExtension(job.output) == std::string::npos) job.output += flimber ? ".flm" : ".vrn";
  // The switches are read back from the stored text, not from `settings`, so `save` must have run
  // before the dialog returns anything but cancel.
  job.switches = stored_[key.key];
  // Cancel has already returned, so any result other than OK sends the job to the batch editor.
  if (result == kButtonOk)
    fe_.RunTool(MixCommand(fe_, job), flimber ? "Flimber Mixer" : "Vorn Mixer");
  else
    fe_.SendToBatchEditor(MixBatchLines(fe_, job));
}

}  // namespace jexvideo
