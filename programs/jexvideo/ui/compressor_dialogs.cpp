// The compressors' dialogs ("&Vorn it!", "&Flimb it!"): the input's output name, the
// settings in groups, then the tool started or the jobs sent to the batch editor.
#include "platform/qt/icons.h"
#include "programs/jexvideo/naming.h"
#include "programs/jexvideo/settings.h"
#include "programs/jexvideo/ui/column_layout.h"
#include "programs/jexvideo/ui/main_window.h"
#include "programs/jexvideo/ui/setting_groups.h"
#include "programs/jexvideo/ui/tool_dialog.h"
#include "programs/jexvideo/util_text.h"

namespace jexvideo {

namespace {

constexpr NumberRule kRateBytes = NumberRule::Range(201, NumberRule::Count().hi);  // 200 and less is a %
// The two rate ranges meet without overlapping, so the number alone tells which is meant: 200 is a
// percentage, 201 a byte rate.
constexpr NumberRule kRatePercent = NumberRule::Range(1, 200);
constexpr NumberRule kPeakTimes = NumberRule::Fraction(10);                        // more is bytes
// Peaks are told apart the same way: 10 is still a multiple, 11 already a byte rate.
constexpr NumberRule kPeakBytes = NumberRule::Range(11, NumberRule::Count().hi);

// The enabling conditions keep the pointer and read the flag afresh, so they follow the radio
// buttons. The flag must therefore live as long as the binder can evaluate them.
QGroupBox* PeakGroup(Binder& b, bool* multiple, std::string* times, std::string* bytes) {
  auto [m, s] = b.Radio("multiple of the overall data rate:", "specific data rate (bytes):", multiple);
  QLineEdit* te = b.Number(times, kPeakTimes);
  QLineEdit* be = b.Number(bytes, kPeakBytes);
  QFormLayout* f = Form();
  Row(f, m, te);
  Row(f, s, be);
  b.EnableWhen([multiple] { return *multiple; }, {te});
  b.EnableWhen([multiple] { return !*multiple; }, {be});
  return Group(" Peak data rate: ", f);
}

QGroupBox* KeyGroup(Binder& b, std::string* percent, std::string* every) {
  QFormLayout* f = Form();
  Row(f, "At % changed:", b.Number(percent, NumberRule::Range(0, 100)));
  Row(f, "Key at least every:", b.Number(every, NumberRule::Count()));
  return Group(" Key frames: ", f);
}

// The preview count's range is its own dialog's: only the Vorn compressor's row gives one.
QGroupBox* FramesGroup(Binder& b, const QString& preview_caption, NumberRule preview_rule, std::string* preview,
                       std::string* start, std::string* end) {
  QFormLayout* f = Form();
  Row(f, preview_caption, b.Number(preview, preview_rule));
  // Start and end follow the signed rule, unlike the preview count above them.
  Row(f, "Start:", b.Number(start, NumberRule::Signed()));
  Row(f, "End:", b.Number(end, NumberRule::Signed()));
  return Group(" Frames: ", f);
}

// The audio group: the box that switches compression, and the level, rate, formats and (Flimber)
// Vorn audio box that it enables.
QGroupBox* AudioGroup(Binder& b, bool* audio, QLineEdit* level, QWidget* vorn_audio, const QString& rate_caption,
                      std::string* rate, int* format) {
  QFormLayout* f = Form();
  Row(f, b.Check("Compress audio:", audio), level);
  // The Vorn compressor passes null here, so it gets neither the row nor, below, an entry in the
  // list of widgets to enable.
  if (vorn_audio) Row(f, vorn_audio);
  QLineEdit* r = b.Number(rate, NumberRule::Count());
  Row(f, rate_caption, r);
  std::vector<QCheckBox*> formats = SoundFormats(b, "", format);
  f->addRow(TwoByTwo(formats));
  // The check box itself stays out of this list; if it were disabled along with the rest, audio
  // could not be switched on again.
  std::vector<QWidget*> follow{level, r};
  if (vorn_audio) follow.push_back(vorn_audio);
  follow.insert(follow.end(), formats.begin(), formats.end());
  b.EnableWhen([audio] { return *audio; }, follow);
  return Group(" Audio: ", f);
}

// The groups side by side, one column each, their fields lined up; then the hint below them.
void Arrange(ToolDialog& d, const std::vector<std::vector<QWidget*>>& columns, QWidget* hint) {
  LinedUpColumns(d.body(), columns);
  auto* caption = new QLabel("Hint:");
  caption->setBuddy(hint);
  auto* line = new QHBoxLayout;
  line->addWidget(caption);
  // The stretch factor gives the hint field the width its caption leaves.
  line->addWidget(hint, 1);
  d.body()->addLayout(line);
}

// Binds the controls to the fields of s by address, so s must stay in place while the dialog is
// up. Nothing is filled in here; the caller's Load does that once the controls exist.
void BuildVornComp(ToolDialog& d, VornCompSettings& s, QGroupBox* output, QWidget* hint) {
  Binder& b = d.binder();
  d.body()->addWidget(output);

  auto [bytes, percent] = b.Radio("Compress to a data rate (bytes):", "Compress to a % of the original:", &s.rate_in_bytes);
  QLineEdit* bytes_edit = b.Number(&s.rate_bytes, kRateBytes);
  QLineEdit* percent_edit = b.Number(&s.rate_percent, kRatePercent);
  QFormLayout* rate = Form();
  Row(rate, bytes, bytes_edit);
  Row(rate, percent, percent_edit);
  b.EnableWhen([&s] { return s.rate_in_bytes; }, {bytes_edit});
  b.EnableWhen([&s] { return !s.rate_in_bytes; }, {percent_edit});
  QGroupBox* data_rate = Group(" Data rate: ", rate);
  QGroupBox* peak = PeakGroup(b, &s.peak_multiple, &s.peak_times, &s.peak_bytes);
  QGroupBox* frame_rate = FrameRateGroup(b, &s.force_rate, &s.adjust_rate);
  QGroupBox* frames = FramesGroup(b, "Frames to preview (2-64):", NumberRule::Range(2, 64), &s.preview, &s.start, &s.end);

  QGroupBox* picture = PictureGroup(b, s.adjust);
  QGroupBox* audio = AudioGroup(b, &s.audio, b.Number(&s.audio_level, NumberRule::Count()), nullptr,
                                "Convert to rate (11025, etc):", &s.sound_rate, &s.sound_format);

  // The short captions go together, so that the crop's pairs of fields fit their column.
  QGroupBox* crop = CropGroup(b, s.geometry);
  QGroupBox* size = SizeGroup(b, s.geometry);
  // "Scaling type..." a button of its own width, which opens its menu.
  QFormLayout* scaling = Form();
  // The position in this list is the value kept in scaling (0 to 5), so "2x width doubled" is 3.
  // Reordering the entries would change the meaning of stored settings.
  Row(scaling, "Scaling compression:",
      b.WideChoice({"No scaling", "2x height doubled", "2x height interlaced", "2x width doubled",
                    "2x width & height doubled", "2x width & height interlaced"},
                   &s.scaling));
  Row(scaling, b.Check("Compress video as grayscale", &s.grayscale));
  scaling->addRow(Line({b.Menu("Scaling type...", kScalingQuality, &s.scaling_type)}));
  Row(scaling, b.Check("Include input video's alpha plane", &s.alpha));

  QGroupBox* key = KeyGroup(b, &s.key_percent, &s.key_every);

  // A group shows in the dialog only by being listed here, and its caption widths are shared just
  // with the groups in the same inner list.
  Arrange(d, {{data_rate, peak, frame_rate, frames}, {picture, audio}, {crop, size, Group(" Scaling: ", scaling), key}},
          hint);
}

void BuildFlimbComp(ToolDialog& d, FlimbCompSettings& s, QGroupBox* output, QWidget* hint,
                    std::function<void(QLineEdit*)> browse_palette) {
  Binder& b = d.binder();
  d.body()->addWidget(output);

  // The order of the buttons is the value of rate_mode: 0 bytes, 1 percent, 2 lossless.
  std::vector<QRadioButton*> mode = b.Radio(
      {"Compress to a data rate (bytes):", "Compress to a % of the original:", "Compress losslessly"}, &s.rate_mode);
  QLineEdit* bytes_edit = b.Number(&s.rate_bytes, kRateBytes);
  QLineEdit* percent_edit = b.Number(&s.rate_percent, kRatePercent);
  QFormLayout* rate = Form();
  Row(rate, mode[0], bytes_edit);
  Row(rate, mode[1], percent_edit);
  Row(rate, mode[2]);
  // Mode 2 meets neither this condition nor the next, so a lossless choice disables both rate
  // fields.
  b.EnableWhen([&s] { return s.rate_mode == 0; }, {bytes_edit});
  b.EnableWhen([&s] { return s.rate_mode == 1; }, {percent_edit});
  QGroupBox* data_rate = Group(" Data rate: ", rate);
  QGroupBox* peak = PeakGroup(b, &s.peak_multiple, &s.peak_times, &s.peak_bytes);
  QGroupBox* frame_rate = FrameRateGroup(b, &s.force_rate, &s.adjust_rate);
  QGroupBox* audio = AudioGroup(b, &s.audio, b.Number(&s.audio_level, NumberRule::Range(0, 99)),
                                b.Check("Use Vorn Audio compression", &s.vorn_audio),
                                "Frequency (11025, etc):", &s.sound_rate, &s.sound_format);

  QGroupBox* picture = PictureGroup(b, s.adjust);
  QGroupBox* frames = FramesGroup(b, "Frames to preview:", NumberRule::Count(), &s.preview, &s.start, &s.end);
  QGroupBox* key = KeyGroup(b, &s.key_percent, &s.key_every);

  // The output size's line of fields, then how the scaling compresses.
  QGroupBox* crop = CropGroup(b, s.geometry);
  QGroupBox* size = SizeGroup(b, s.geometry);
  // Two boxes share one number: 0 with neither set, 1 for interlaced, 2 for doubled. Both at once
  // cannot be expressed.
  std::vector<QCheckBox*> scaling = b.Toggle({"Interlaced", "Doubled"}, &s.scaling);
  // The cast is unchecked, so SizeGroup has to go on building its fields in a QGridLayout.
  auto* grid = static_cast<QGridLayout*>(size->layout());  // a grid of captions and fields
  // Using rowCount() as the row puts this line below the existing ones, and the column span of -1
  // runs it to the right edge. As a nested layout in a grid cell it is passed over when captions
  // are lined up.
  grid->addLayout(Line({new QLabel("Scaling compression:"), scaling[0], scaling[1]}), grid->rowCount(), 0, 1, -1);
  PaletteGroup palette = MakePaletteGroup(
      b,
      {&s.pal_use, &s.pal_begin, &s.pal_rotate, &s.pal_every, &s.palette_from_file, &s.palette_file,
       &s.system_colours, &s.halftoning, &s.eight_bit, &s.scaling_type},
      std::move(browse_palette));

  Arrange(d, {{data_rate, peak, frame_rate, audio}, {picture, frames, key}, {crop, size, palette.group}}, hint);
}

}  // namespace

// Shows the dialog for the selected input, with the settings parsed from the stored switch text,
// and then starts the tool or sends lines to the batch editor. With several inputs the output is a
// folder and the OK button is disabled. It ends early when there is no input or the dialog is
// cancelled.
void MainWindow::RunCompressor(bool flimber) {
  std::optional<ToolInput> in = TakeToolInput();
  if (!in) return;
  const std::string& sel = in->selection;
  const std::string& input = in->first;
  const bool batch = in->batch;
  const StoredText key = flimber ? kFlimbCompKey : kVornCompKey;
  const int kind = flimber ? kKindFlm : kKindVrn;
  const std::string proposed = batch ? fe_.path : MakeOutputName(input, kind);
  // The dialog edits this copy; proposed stays as it was, for the defaults button to put back.
  std::string output = proposed;
  // A reference into the window's own hints, one per compressor, so a typed hint is still there
  // when the dialog next opens.
  std::string& hint = hints_[flimber ? 1 : 0];
  ToolDialog::Buttons buttons;
  buttons.ok = flimber ? tr("&Flimb") : tr("&Vorn");
  buttons.ok_enabled = !batch;  // several inputs go to the batch editor only
  buttons.help = [this, flimber] { fe_.OpenHelpTopic(flimber ? "cws" : "cwb"); };
  buttons.faq = [this, flimber] { flimber ? fe_.OpenFlimbFaq() : fe_.OpenVornFaq(); };
  const QString title =
      QString(flimber ? "Flimber Compressor - %1 ..." : "Vorn Compressor - %1 ...").arg(QString::fromStdString(input));
  const QString browse_title = flimber ? tr("Choose the output Flimber filename...") : tr("Choose the output Vorn filename...");

  // Generic because the two settings records share no base type; each has to offer FromSwitchText
  // and ToSwitchText. The record is a parameter of the lambda and so outlives the dialog whose
  // controls point into it.
  auto run = [&](auto settings, auto build) {
    using S = decltype(settings);
    // The dialog receives its buttons on construction, before the defaults handler could name it,
    // so the handler reaches it through this pointer, set right after.
    ToolDialog* dp = nullptr;
    buttons.defaults = [&] {
      // Assigning into the same record keeps the addresses held by the controls valid. For Flimber
      // the text parsed is "/l104". The controls change only with the Load at the end.
      settings = S::FromSwitchText(key.def);
      dp->name_edit(0)->setText(QString::fromStdString(proposed));
      // Name field 1 is the hint, made after the output field, which is 0.
      dp->name_edit(1)->clear();
      dp->binder().Load();
    };
    ToolDialog d(this, title, buttons);
    d.setWindowIcon(jex::qt::Icon(flimber ? jex::qt::SuiteIcon::kFlmVid : jex::qt::SuiteIcon::kJexVid));
    dp = &d;
    QGroupBox* out = d.NameGroup(batch ? tr(" &Output directory info: ") : tr(" &Output file info: "), &output,
                                 BrowseOutput(batch, [kind] { return kind; }, browse_title),
                                 {}, {d.binder().Check("Automatic overwrite?", &settings.overwrite)});
    QLineEdit* hint_edit = d.NameEdit(&hint);
    hint_edit->setMinimumWidth(0);
    build(d, settings, out, hint_edit);
    // Load comes after build, when all the controls are bound to their settings.
    d.binder().Load();
    std::string& text = stored_[key.key];
    // Save has to come first: it moves the edits into the record from which the switch text is
    // then built. The text goes to the stored entry, which the job reads below.
    d.save = [&] {
      d.binder().Save();
      text = settings.ToSwitchText();
    };
    d.accept_check = [&] {
      // A name made only of blanks counts as empty and is refused.
      if (Trimmed(output).empty()) {
        services_.Notice("No output name chosen.");
        return false;
      }
      return true;
    };
    return RunDialog(d);
  };
  // Each branch instantiates run for its own record type; both return the button that closed the
  // dialog.
  const int result =
      flimber ? run(FlimbCompSettings::FromSwitchText(stored_[key.key]),
                    [this](ToolDialog& d, FlimbCompSettings& s, QGroupBox* out, QWidget* hint_edit) {
                      BuildFlimbComp(d, s, out, hint_edit, BrowsePalette());
                    })
              : run(VornCompSettings::FromSwitchText(stored_[key.key]),
                    [](ToolDialog& d, VornCompSettings& s, QGroupBox* out, QWidget* hint_edit) {
                      BuildVornComp(d, s, out, hint_edit);
                    });
  if (result == kButtonCancel) return;
  CompressorJob job;
  job.flimber = flimber;
  job.input = input;
  job.output = output;
  // A single output typed without an extension gets the tool's own, so "clip" becomes "clip.vrn"
  // for Vorn. A batch output is a folder and is left alone.
  if (!batch && HasExtension(job.output) == std::string::npos) job.output += flimber ? ".flm" : ".vrn";
  // The settings record is gone once run returns, so the switches come from the stored text that
  // the dialog's save wrote.
  job.switches = stored_[key.key];
  // A blank hint writes no file and leaves hint_file at its default.
  if (!Trimmed(hint).empty()) job.hint_file = WriteHintFile(Trimmed(hint));
  if (result == kButtonOk) {
    fe_.RunTool(CompressorCommand(fe_, job), flimber ? "Flimber Compressor" : "Vorn Compressor");
  } else {
    // Several inputs are split back into single names, each for the batch lines; a lone input is
    // passed on as it is, under the output name chosen above.
    const std::vector<std::string> inputs = batch ? SplitSelection(sel) : std::vector<std::string>{input};
    fe_.SendToBatchEditor(CompressorBatchLines(fe_, job, inputs));
  }
}

}  // namespace jexvideo
