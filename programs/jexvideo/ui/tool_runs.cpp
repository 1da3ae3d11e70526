// The tool commands of the main window: each opens its dialog over a settings record, keeps
// the switch text in the window's stored texts, and starts the tool or sends the batch job.
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "platform/profile.h"

#include "programs/jexvideo/util_text.h"
#include "programs/jexvideo/naming.h"
#include "programs/jexvideo/settings.h"
#include "programs/jexvideo/ui/main_window.h"
#include "programs/jexvideo/ui/tool_dialog.h"

namespace jexvideo {

namespace {

// The accessor returns a reference to the member, so a single lambda serves both reading it into
// the control and writing it back. The member argument may be a path such as adjust.lines.even.
// The label does more than name the control: the EnableWith calls below look fields up by the same
// text, so changing a caption here means changing it there too.
#define FLAG(T, label, m) Field<T>::Check(label, [](T& s) -> bool& { return s.m; })
#define NUM(T, label, m) Field<T>::Number(label, [](T& s) -> std::string& { return s.m; })
#define EDIT(T, label, m) Field<T>::Edit(label, [](T& s) -> std::string& { return s.m; })
#define CHOICE(T, label, items, m) Field<T>::Choice(label, items, [](T& s) -> int& { return s.m; })

// The choice is kept as an int, not as its caption, so the order of the items is part of the
// settings' meaning. The same list serves both compressors, the mixer and the converter; moving an
// item would change what a kept number selects in all of them.
const QStringList kFormats{"(none)", "8-bit/mono", "8-bit/stereo", "16-bit/mono", "16-bit/stereo"};
const QStringList kQuality{"Highest quality (bi-cubic)", "Medium quality (bi-linear)",
                           "Low quality (dupes or drops pixels)"};
const QStringList kLines{"(none)", "Even lines", "Odd lines"};

// Works for a settings record that has an `adjust` member with these parts, here both compressors
// and the converter. The fields go to the end of the list as it stands, so the place of the call
// decides where the group appears in the form.
template <typename T>
void AddAdjust(std::vector<Field<T>>& f) {
  f.push_back(NUM(T, "Contrast - 0 (none) to 127 (max):", adjust.contrast));
  f.push_back(NUM(T, "Black clamp - 0 (none) to 255 (all):", adjust.black_clamp));
  f.push_back(NUM(T, "Brightness %:", adjust.brightness));
  f.push_back(NUM(T, "Gamma correct:", adjust.gamma));
  f.push_back(NUM(T, "Smooth % - 0 (none) to 100 (max):", adjust.smooth));
  f.push_back(FLAG(T, "De-noise:", adjust.denoise));
  f.push_back(FLAG(T, "Even lines", adjust.lines.even));
  f.push_back(FLAG(T, "Odd lines", adjust.lines.odd));
  f.push_back(FLAG(T, "Blended", adjust.lines.blended));
}

// Shared in the same way as AddAdjust, through a `geometry` member. The numbers are bound as
// strings, so an edit can hold an empty text as well as a figure.
template <typename T>
void AddGeometry(std::vector<Field<T>>& f) {
  f.push_back(NUM(T, "Crop left:", geometry.crop_x));
  f.push_back(NUM(T, "Crop top:", geometry.crop_y));
  f.push_back(NUM(T, "Crop width:", geometry.crop_w));
  f.push_back(NUM(T, "Crop height:", geometry.crop_h));
  f.push_back(NUM(T, "Output width:", geometry.out_w));
  f.push_back(NUM(T, "Output height:", geometry.out_h));
}

// The list is built in stages because the shared groups are appended in the middle of it: first
// the rate, audio and preview fields, then AddAdjust, then scaling, then AddGeometry, then the
// range and sound fields. Moving a call moves its whole group in the dialog.
std::vector<Field<VornCompSettings>> VornCompFields() {
  using T = VornCompSettings;
  std::vector<Field<T>> f = {
      FLAG(T, "Compress to a data rate (bytes):", rate_in_bytes),
      NUM(T, "Data rate (bytes):", rate_bytes),
      NUM(T, "Compress to a % of the original:", rate_percent),
      FLAG(T, "Peak as a multiple of the overall data rate:", peak_multiple),
      NUM(T, "multiple of the overall data rate:", peak_times),
      NUM(T, "specific data rate (bytes):", peak_bytes),
      FLAG(T, "Automatic overwrite?", overwrite),
      FLAG(T, "Compress audio:", audio),
      NUM(T, "Audio level:", audio_level),
      NUM(T, "Frames to preview (2-64):", preview),
  };
  AddAdjust(f);
  // The braces form an initializer list, so each element has to be the same Field<T> type. The
  // loop copies the elements, since an initializer list hands them out as const and they can't be
  // moved from.
  for (auto x : {NUM(T, "Force (no adding or removing) to:", force_rate),
                 NUM(T, "Adjust (adds/removes frames) to:", adjust_rate), NUM(T, "Key frame at % changed:", key_percent),
                 NUM(T, "Key at least every:", key_every), CHOICE(T, "Scaling type...", kQuality, scaling_type),
                 FLAG(T, "Include input video's alpha plane", alpha),
                 CHOICE(T, "Scaling compression:",
                        (QStringList{"No scaling", "2x height doubled", "2x height interlaced", "2x width doubled",
                                     "2x width & height doubled", "2x width & height interlaced"}),
                        scaling),
                 FLAG(T, "Compress video as grayscale", grayscale)})
    f.push_back(x);
  AddGeometry(f);
  for (auto x : {NUM(T, "Start:", start), NUM(T, "End:", end), NUM(T, "Convert to rate (11025, etc):", sound_rate),
                 CHOICE(T, "Sound format:", kFormats, sound_format)})
    f.push_back(x);
  return f;
}

std::vector<Field<FlimbCompSettings>> FlimbCompFields() {
  using T = FlimbCompSettings;
  // Item lists written in place stand in parentheses because the preprocessor splits macro
  // arguments at commas, even inside braces. Without them CHOICE would see each item as a further
  // argument and fail to expand.
  std::vector<Field<T>> f = {
      CHOICE(T, "Compress:",
             (QStringList{"to a data rate (bytes)", "to a % of the original", "losslessly"}), rate_mode),
      NUM(T, "Data rate (bytes):", rate_bytes),
      NUM(T, "% of the original:", rate_percent),
      FLAG(T, "Peak as a multiple of the overall data rate:", peak_multiple),
      NUM(T, "multiple of the overall data rate:", peak_times),
      NUM(T, "specific data rate (bytes):", peak_bytes),
      FLAG(T, "Automatic overwrite?", overwrite),
      FLAG(T, "Compress audio:", audio),
      FLAG(T, "Use Vorn Audio compression", vorn_audio),
      NUM(T, "Audio level:", audio_level),
      NUM(T, "Frames to preview:", preview),
      NUM(T, "Force (no adding or removing) to:", force_rate),
      NUM(T, "Adjust (adds/removes frames) to:", adjust_rate),
      NUM(T, "Key frame at % changed:", key_percent),
      NUM(T, "Key at least every:", key_every),
      CHOICE(T, "Scaling compression:", (QStringList{"(none)", "Interlaced", "Doubled"}), scaling),
  };
  // Here the geometry comes before the adjustments, the reverse of the Vorn form. Nothing looks
  // these fields up by position, so the order affects the layout and not the binding.
  AddGeometry(f);
  AddAdjust(f);
  for (auto x : {NUM(T, "Start:", start), NUM(T, "End:", end), NUM(T, "Frequency (11025, etc):", sound_rate),
                 CHOICE(T, "Sound format:", kFormats, sound_format), NUM(T, "Palette entries to use:", pal_use),
                 NUM(T, "To begin at:", pal_begin), NUM(T, "To rotate:", pal_rotate),
                 NUM(T, "New palette every how many frames:", pal_every),
                 FLAG(T, "Palette from file:", palette_from_file), EDIT(T, "File:", palette_file),
                 CHOICE(T, "Windows system colours:", (QStringList{"On new palettes", "Always", "Never"}), system_colours),
                 CHOICE(T, "Halftoning:", (QStringList{"On high-color", "Always", "Never"}), halftoning),
                 CHOICE(T, "On 8-bit input:", (QStringList{"Use existing palette", "Create new", "New on changes"}),
                        eight_bit),
                 CHOICE(T, "Scaling type...", kQuality, scaling_type)})
    f.push_back(x);
  return f;
}

// One record serves both mixers. The flag adds the Vorn Audio field and picks the caption of the
// track number; the same flag must go to MixSettings::FromSwitchText, as RunMixer does, so that
// the form and the parsed text agree.
std::vector<Field<MixSettings>> MixFields(bool flimber) {
  using T = MixSettings;
  std::vector<Field<T>> f = {FLAG(T, "Automatic overwrite?", overwrite), FLAG(T, "Loop input audio", loop),
                             NUM(T, "Sound compression level:", level)};
  if (flimber) f.push_back(FLAG(T, "Use Vorn Audio compression", vorn_audio));
  // "Treat as:" has its own list instead of kFormats because it needs a sixth item. Its first five
  // items keep the order of kFormats, so the numbers 0 to 4 mean the same in both.
  for (auto x :
       {NUM(T, flimber ? "Mix into what track number (1 to 7 - replaces existing track):"
                       : "Mix into what Vorn track number (replaces existing track data):",
            track),
        NUM(T, "Force frame rate (fractional frame rates ok):", force_rate),
        NUM(T, "Start mixing at what frame (use minus to specify milliseconds):", start_frame),
        NUM(T, "Rate (11025, etc):", rate), CHOICE(T, "Convert to:", kFormats, convert),
        NUM(T, "Override input rate (11025, etc):", input_rate), NUM(T, "Start input at (ms):", input_start),
        NUM(T, "End input at (ms):", input_end), NUM(T, "Input from track:", input_track),
        NUM(T, "Skip into (bytes):", skip),
        CHOICE(T, "Treat as:",
               (QStringList{"(none)", "8-bit/mono", "8-bit/stereo", "16-bit/mono", "16-bit/stereo", "Mix as non-sound"}),
               treat_as)})
    f.push_back(x);
  return f;
}

// The ampersands in "Convert &Video:" and "Convert &Audio:" mark mnemonics, but they are also part
// of the text that RunConverter compares with. Changing a mnemonic here without changing it there
// would leave the enabling rule and the toggle handler without their check box.
std::vector<Field<ConvSettings>> ConvFields() {
  using T = ConvSettings;
  std::vector<Field<T>> f = {FLAG(T, "Automatic overwrite?", overwrite),
                             NUM(T, "Force (no adding or removing) to:", force_rate),
                             NUM(T, "Adjust (adds/removes frames) to:", adjust_rate), NUM(T, "Start:", start),
                             NUM(T, "End:", end)};
  AddGeometry(f);
  AddAdjust(f);
  for (auto x :
       {FLAG(T, "Convert &Video:", video), NUM(T, "Start input at (ms):", input_start_ms),
        NUM(T, "End input at (ms):", input_end_ms), NUM(T, "Skip into file (bytes):", skip_bytes),
        NUM(T, "Rate (11025, etc):", rate), CHOICE(T, "To:", kFormats, to_format),
        NUM(T, "Override rate (11025, etc):", override_rate), CHOICE(T, "As:", kFormats, as_format),
        FLAG(T, "Convert &Audio:", audio), NUM(T, "Input from track:", track),
        NUM(T, "Palette entries to use:", pal_use), NUM(T, "To begin at:", pal_begin),
        NUM(T, "To rotate:", pal_rotate), NUM(T, "New palette every how many frames:", pal_every),
        FLAG(T, "Palette from file:", palette_from_file), EDIT(T, "File:", palette_file),
        CHOICE(T, "Windows system colours:", (QStringList{"On new palettes", "Always", "Never"}), system_colours),
        FLAG(T, "Output as 256 colors (uncheck for true-color conversions):", palette),
        CHOICE(T, "Halftoning:", (QStringList{"On high-color", "Always", "Never"}), halftoning),
        CHOICE(T, "On 8-bit input:", (QStringList{"Use existing palette", "Create new", "New on changes"}), eight_bit),
        CHOICE(T, "Scaling type...", kQuality, scaling_type)})
    f.push_back(x);
  return f;
}

// AdvancedPlay ties "Loop count:" to the loop flag and "Frame rate:" to the rate flag by these
// captions. The Flimber form uses the same four texts, so the two branches there can set up the
// same rules.
std::vector<Field<VornPlaySettings>> VornPlayFields() {
  using T = VornPlaySettings;
  return {
      FLAG(T, "Loop the playback (blank for infinite):", loop),
      NUM(T, "Loop count:", loop_count),
      FLAG(T, "Use this frame rate (blank for fast):", rate),
      NUM(T, "Frame rate:", rate_value),
      FLAG(T, "Show a playback summary", summary),
      FLAG(T, "Show runtime playback statistics", statistics),
      FLAG(T, "Don't skip frames", no_skip),
      FLAG(T, "Don't pause when focus is lost", no_pause),
      FLAG(T, "Preload the entire file into memory", preload),
      FLAG(T, "Don't use multi-threaded I/O", single_thread_io),
      FLAG(T, "Don't fill in open", no_fill),
      FLAG(T, "Clear outside window to black", clear_black),
      FLAG(T, "Hide Windows mouse cursor in the Vorn window", hide_cursor),
      FLAG(T, "Use waveOut for output", wave_out),
      CHOICE(T, "Window:", (QStringList{"Title bar and border", "Thick border / no title bar", "No title bar or border"}),
             border),
      FLAG(T, "Always on top?", on_top),
      NUM(T, "Left:", x),
      NUM(T, "Top:", y),
      NUM(T, "Width:", w),
      CHOICE(T, "Decompression scaling options:",
             (QStringList{"As file was compressed", "2x height doubled", "2x height interlaced", "2x width doubled",
                          "2x width and height doubled", "2x width and height interlaced",
                          "1x interlaced for slow machines", "Force no scaling"}),
             scaling),
      CHOICE(T, "Planes:",
             (QStringList{"use full color if possible", "force grayscale (faster)", "swap alpha for Y plane",
                          "show alpha plane only"}),
             planes),
      NUM(T, "Height:", h),
      NUM(T, "Memory for read ahead buffer (in bytes):", read_ahead),
      NUM(T, "Simulate this read speed (bytes/sec - 300000 for 2x CD-ROM):", read_speed),
      NUM(T, "Play this sound track number:", track),
      FLAG(T, "Pause (space bar)", key_pause),
      FLAG(T, "Skip to next (period)", key_skip),
      FLAG(T, "Cancel (escape)", key_cancel),
      CHOICE(T, "Full-screen:",
             (QStringList{"Don't switch to full screen.", "320x200 full screen.", "320x240 full screen.",
                          "320x400 full screen.", "400x300 full screen.", "480x360 full screen.", "512x384 full screen.",
                          "640x400 full screen.", "640x480 full screen.", "800x600 full screen.", "960x720 full screen.",
                          "1024x768 full screen.", "1152x852 full screen.", "1280x1024 full screen."}),
             full_screen),
      CHOICE(T, "Depth:",
             (QStringList{"at 16-bits", "at 24-bits", "at 32-bits", "at 8-bits", "at least high-color (16, 32, then 24)",
                          "try true-color (32, 24, then 16)", "only true-color (32, then 24)"}),
             depth),
      CHOICE(T, "Blitting style:",
             (QStringList{"Choose blitting style automatically.", "DirectDraw to primary surface (best quality, very fast)",
                          "DIB Section (best quality, most compatible)", "DirectDraw YV12 overlay",
                          "DirectDraw YUY2 overlay", "DirectDraw UYVY overlay", "DirectDraw YV12 off-screen",
                          "DirectDraw YUY2 off-screen", "DirectDraw UYVY off-screen",
                          "DirectDraw RGB video memory off-screen", "DirectDraw RGB system memory off-screen"}),
             blitting),
  };
}

// Several lists look like those of the Vorn form but number their items differently: "No title bar
// or border" is item 2 there and item 3 here, after the thin border. A number from one record
// therefore can't be carried over to the other.
std::vector<Field<FlimbPlaySettings>> FlimbPlayFields() {
  using T = FlimbPlaySettings;
  return {
      FLAG(T, "Loop the playback (blank for infinite):", loop),
      NUM(T, "Loop count:", loop_count),
      FLAG(T, "Use this frame rate (blank for fast):", rate),
      NUM(T, "Frame rate:", rate_value),
      FLAG(T, "Show a playback summary", summary),
      FLAG(T, "Show frame numbers in caption", frame_numbers),
      FLAG(T, "Don't skip frames", no_skip),
      FLAG(T, "Don't pause when focus is lost", no_pause),
      FLAG(T, "Preload the entire file into memory", preload),
      FLAG(T, "Fill read ahead on file open", fill_read_ahead),
      FLAG(T, "Use DirectSound", direct_sound),
      FLAG(T, "Sound only", sound_only),
      CHOICE(T, "Window:",
             (QStringList{"Title bar and border", "Thick border / no title bar", "Thin border / no title bar",
                          "No title bar or border"}),
             border),
      FLAG(T, "Always on top?", on_top),
      FLAG(T, "Hide Windows mouse cursor in the Flimber window", hide_cursor),
      NUM(T, "Left:", x),
      NUM(T, "Top:", y),
      NUM(T, "Width:", w),
      NUM(T, "Height:", h),
      NUM(T, "Total memory to use for the read ahead buffer (in bytes):", read_ahead),
      NUM(T, "Simulate this read speed:", read_speed),
      NUM(T, "Play tracks (masked):", tracks),
      FLAG(T, "Pause (space bar)", key_pause),
      FLAG(T, "Skip to next (period)", key_skip),
      FLAG(T, "Cancel (escape)", key_cancel),
      CHOICE(T, "Resolution:", (QStringList{"Current", "640x400", "640x480", "800x600", "1024x768"}), resolution),
      CHOICE(T, "Palette control:", (QStringList{"Remap if necessary", "Remap to system", "Never remap"}), palette),
      CHOICE(T, "Height scale:", (QStringList{"As compressed", "Height interlaced", "Height doubled", "Force no scaling"}),
             height_scale),
      CHOICE(T, "Blitting style:",
             (QStringList{"Choose automatically", "320x240 DispDIB", "320x200 DispDIB", "Standard DIBs",
                          "DIBSection or WinG"}),
             blitting),
      CHOICE(T, "On 2x zoom:", (QStringList{"Doubled pixels", "Interlaced pixels", "Smoothed pixels"}), zoom),
      FLAG(T, "No blit acceleration", no_acceleration),
  };
}

// Names and switch texts are kept as UTF-8 in std::string, which is what fromStdString and
// toStdString convert from and to.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// "&Defaults": the stored text's default, loaded into the controls again.
template <typename S, typename Make>
void AddDefaults(ToolDialog& d, SettingsForm<S>& form, S& settings, Make make) {
  auto* b = new QPushButton(QObject::tr("&Defaults"));
  d.form()->addRow(b);
  // `form` and `settings` are captured by reference and must live as long as the button can be
  // clicked; the callers keep them on the stack until RunDialog has returned. `make` is copied,
  // though what it captures by reference has to last just as long. A click changes the record and
  // the controls, while the stored text waits for the dialog's save callback.
  QObject::connect(b, &QPushButton::clicked, &d, [&form, &settings, make] {
    settings = make();
    form.Load(settings);
  });
}

}  // namespace

// An empty result means that nothing was chosen, and the callers then leave the name edit as it
// is. When the choose_output hook is set it answers instead, and no file dialog is opened.
std::string MainWindow::DefaultChooseOutput(const std::string& proposed, int kind, const QString& title) {
  if (choose_output) return choose_output(proposed, kind, title);
  const OutputKindInfo& k = OutputKindAt(kind);
  // Qt separates the patterns of one filter with spaces and the filters themselves with ";;".
  // Patterns such as "*.a;*.b" therefore become "*.a *.b". The patterns are copied into a new
  // QString first because replace works in place.
  const QString filter = QString("%1 (%2);;All files (*)").arg(k.filter_name, QString(k.patterns).replace(';', ' '));
  const QString start = Q(JoinPath(fe_.path, proposed));
  QFileDialog d(this, title, start, filter);
  d.setAcceptMode(QFileDialog::AcceptSave);
  d.setOption(QFileDialog::DontUseNativeDialog);
  // A name typed without an extension gets this one from the dialog. A name typed straight into
  // the edit doesn't pass through here, which is why the Run methods check the extension again
  // after their dialog.
  d.setDefaultSuffix(k.extension);
  d.selectFile(start);
  if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return "";
  return StripCurrentFolder(d.selectedFiles().first().toStdString(), fe_.path);
}

namespace {
// Gives an empty string when the user cancels, which the callers take as "keep the present
// folder". Unlike the file choosers, it returns the folder as the dialog gives it, without
// StripCurrentFolder.
std::string ChooseFolderDefault(QWidget* w, const std::string& path, const QString& title) {
  return QFileDialog::getExistingDirectory(w, title, Q(path), QFileDialog::DontUseNativeDialog).toStdString();
}
}  // namespace

// Runs in three steps: settle the input and a proposed output, show the form for the matching
// record, then build a job and start the tool or send batch lines. `flimber` selects the key, the
// kind, the captions, the record and the command, and these must all agree.
void MainWindow::RunCompressor(bool flimber) {
  const std::string sel = Selection();
  bool batch = false;
  // No value means that there is nothing to work on, and the command ends without a dialog.
  // `batch` is filled in by the same call, so it may be read only after it.
  std::optional<std::string> first = fe_.CheckSelection(sel, &batch);
  if (!first) return;
  std::string input = *first;
  // Must come before the output name, the title and the job, which are all derived from `input`. A
  // batch skips the question, as its inputs are taken from the whole selection at the end.
  if (!batch) fe_.AskSequence(input);
  // `key.key` finds the text in stored_, and `key.def` is the switch text that "&Defaults" goes
  // back to.
  const StoredText key = flimber ? kFlimbCompKey : kVornCompKey;
  const int kind = flimber ? kKindFlm : kKindVrn;
  std::string output = batch ? fe_.path : MakeOutputName(input, kind);
  ToolDialog::Buttons b;
  b.ok = flimber ? tr("&Flimb") : tr("&Vorn");
  // With a batch the tool can't be started directly: `output` is then a folder and there are
  // several inputs, so the Batch button is the way on.
  b.ok_enabled = !batch;
  std::string hint;
  const QString title = QString(flimber ? "Flimber Compressor - %1 ..." : "Vorn Compressor - %1 ...").arg(Q(input));
  const QString browse_title = flimber ? tr("Choose the output Flimber filename...") : tr("Choose the output Vorn filename...");
  // The rows point at the local strings `output` and `hint`, which must outlive the dialog. They
  // are declared outside the `run` lambda, so the dialog is gone before they are, and the job can
  // read them afterwards.
  std::vector<ToolDialog::NameRow> rows{
      {batch ? tr(" &Output directory info: ") : tr(" &Output file info: "), &output,
       [this, batch, kind, browse_title](QLineEdit* e) {
         if (batch) {
           const std::string d = choose_folder ? choose_folder(tr("Choose the output directory..."))
                                               : ChooseFolderDefault(this, fe_.path, tr("Choose the output directory..."));
           if (!d.empty()) e->setText(Q(d));
           return;
         }
         std::string name = e->text().toStdString();
         // Cuts the extension off so that ProposeOutputName can give the name one for this kind:
         // if FindExtension returns 4 for "clip.avi", "clip" remains. The result is used as a
         // length, so it has to be a real position even for a name without an extension; npos
         // would make resize throw. HasExtension differs here, as it does report npos.
         name.resize(FindExtension(name));
         const std::string chosen = DefaultChooseOutput(ProposeOutputName(name, kind), kind, browse_title);
         if (!chosen.empty()) e->setText(Q(chosen));
       }},
      {tr("Hint:"), &hint, nullptr}};
  b.help = [this, flimber] { fe_.OpenHelpTopic(flimber ? "cws" : "cwb"); };
  b.faq = [this, flimber] { flimber ? fe_.OpenFlimbFaq() : fe_.OpenVornFaq(); };

  // Generic because the two compressors have unrelated record types; the body is compiled once for
  // each. `settings` is taken by value so that decltype gives the plain record type for
  // SettingsForm. The edited copy ends with the call, and its result survives as the switch text
  // written to stored_.
  auto run = [&](auto settings, auto form_fields) {
    ToolDialog d(this, title, rows, b);
    using S = decltype(settings);
    SettingsForm<S> form(d.form(), form_fields);
    form.Load(settings);
    AddDefaults(d, form, settings, [&] { return S::FromSwitchText(key.def); });
    // One rule serves both forms although neither has all of these captions: "Convert to rate
    // (11025, etc):" belongs to Vorn, while "Frequency (11025, etc):" and "Use Vorn Audio
    // compression" belong to Flimber. This relies on EnableWith passing over captions that the
    // form lacks.
    form.EnableWith(d.form(), "Compress audio:",
                    {"Use Vorn Audio compression", "Audio level:", "Convert to rate (11025, etc):",
                     "Frequency (11025, etc):", "Sound format:"});
    // The Vorn compressor's form has no palette fields, so this rule has an effect for Flimber
    // alone.
    form.EnableWith(d.form(), "Palette from file:", {"File:"});
    // Save writes through this reference while the dialog is open, so the entry must stay in place
    // until RunDialog returns.
    std::string& text = stored_[key.key];
    d.save = [&] {
      form.Save(settings);
      text = settings.ToSwitchText();
    };
    // The check reads `output` and not the edit, so it depends on the edits being copied into
    // their strings before it runs. A name of blanks counts as none.
    d.accept_check = [&] {
      if (Trimmed(output).empty()) {
        services_.Notice("No output name chosen.");
        return false;
      }
      return true;
    };
    return RunDialog(d);
  };
  const int result = flimber ? run(FlimbCompSettings::FromSwitchText(stored_[key.key]), FlimbCompFields())
                             : run(VornCompSettings::FromSwitchText(stored_[key.key]), VornCompFields());
  // The save callback runs on closing by any button, so by this point stored_ already has the
  // edited switches. Cancel drops the job but not the settings.
  if (result == kButtonCancel) return;
  CompressorJob job;
  job.flimber = flimber;
  job.input = input;
  job.output = output;
  // A name typed without an extension gets the tool's own, so "intro" becomes "intro.flm" or
  // "intro.vrn". A batch output is a folder and must stay as it is.
  if (!batch && HasExtension(job.output) == std::string::npos) job.output += flimber ? ".flm" : ".vrn";
  // Read after the dialog, when the save callback has put the new text there; an earlier read
  // would give the job the previous switches.
  job.switches = stored_[key.key];
  // The hint starts empty for each run and isn't kept with the settings. Without a text no file is
  // written and the job's hint_file stays as it was constructed.
  if (!Trimmed(hint).empty()) job.hint_file = WriteHintFile(Trimmed(hint));
  if (result == kButtonOk) {
    fe_.RunTool(CompressorCommand(fe_, job), flimber ? "Flimber Compressor" : "Vorn Compressor");
  } else {
    // A batch passes each selected name. A single file passes `input` instead of the raw
    // selection, so that what AskSequence settled also reaches the batch lines.
    const std::vector<std::string> inputs = batch ? SplitSelection(sel) : std::vector<std::string>{input};
    fe_.SendToBatchEditor(CompressorBatchLines(fe_, job, inputs));
  }
}

// Takes one movie and at most one sound, in either order. From ChooseMixer on, `flimber` decides
// the file kind that is accepted, the record's parsing, the form and the command.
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
  // Puts the movie first whatever the order of selection. With "a.wav" and "b.flm" for the Flimber
  // mixer, the first name isn't the wanted kind but the second is, so they are swapped. If the
  // first name already fits, the second is taken as the sound without being identified. A single
  // file of another kind ends the command.
  if (fe_.Identify(movie, true).kind != want) {
    if (!sound.empty() && fe_.Identify(sound, true).kind == want) {
      std::swap(movie, sound);
    } else {
      return services_.Notice(flimber ? "You didn't select a Flimber file to mix from."
                                      : "You didn't select a Vorn or Flimber file to mix.");
    }
  }
  // Both questions come before the output name and the dialog's title are made from `movie`, and
  // before the sound name is shown for editing.
  fe_.AskSequence(movie);
  if (!sound.empty()) fe_.AskSequence(sound);
  const StoredText key = flimber ? kFlimbMixKey : kVornMixKey;
  const int kind = flimber ? kKindFlm : kKindVrn;
  std::string output = MakeOutputName(movie, kind);
  ToolDialog::Buttons b;
  b.ok = tr("&Mix");
  b.help = [this, flimber] { fe_.OpenHelpTopic(flimber ? "mas" : "mab"); };
  b.faq = [this, flimber] { flimber ? fe_.OpenFlimbFaq() : fe_.OpenVornFaq(); };
  std::vector<ToolDialog::NameRow> rows{
      {tr(" &Sound file to mix: "), &sound,
       [this](QLineEdit* e) {
         // Cancelling gives an empty string and leaves the edit alone. The name goes through
         // StripCurrentFolder whether it came from the hook or from the file dialog.
         const std::string s = choose_inputs ? choose_inputs(2, false, tr("Choose the input sound filename..."))
                                             : QFileDialog::getOpenFileName(this, tr("Choose the input sound filename..."),
                                                                            Q(fe_.path), QString(), nullptr,
                                                                            QFileDialog::DontUseNativeDialog)
                                                   .toStdString();
         if (!s.empty()) e->setText(Q(StripCurrentFolder(s, fe_.path)));
       }},
      {tr(" &Output file info: "), &output, [this, kind, flimber](QLineEdit* e) {
         std::string name = e->text().toStdString();
         name.resize(FindExtension(name));
         const std::string c = DefaultChooseOutput(
             ProposeOutputName(name, kind), kind,
             flimber ? tr("Choose the output Flimber filename...") : tr("Choose the output Vorn filename..."));
         if (!c.empty()) e->setText(Q(c));
       }}};
  // The flag is needed for parsing as well as for the fields, and "&Defaults" below passes it
  // again. All three must get the same value, or the form would show a record read for the other
  // mixer.
  MixSettings settings = MixSettings::FromSwitchText(stored_[key.key], flimber);
  ToolDialog d(this, QString(flimber ? "Flimber Audio Mixer - %1 ..." : "Vorn Audio Mixer - %1 ...").arg(Q(movie)), rows, b);
  SettingsForm<MixSettings> form(d.form(), MixFields(flimber));
  form.Load(settings);
  AddDefaults(d, form, settings, [&] { return MixSettings::FromSwitchText(key.def, flimber); });
  d.save = [&] {
    form.Save(settings);
    stored_[key.key] = settings.ToSwitchText();
  };
  // `sound` is empty at the start when just the movie was selected, so this is where a missing
  // sound is caught. Returning false keeps the dialog open with its entries.
  d.accept_check = [&] {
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
  // A movie that starts inside another file is passed on as name, bar and offset: an offset of
  // 4096 in "show.exe" gives "show.exe|4096". Offset 0 means that the movie starts the file, and
  // the plain name is used.
  const Identification id = IdentifyVideoFile(fe_.path, movie, true, DiskProbe());
  job.movie = id.movie_offset ? movie + "|" + std::to_string(id.movie_offset) : movie;
  job.sound = sound;
  job.output = output;
  if (HasExtension(job.output) == std::string::npos) job.output += flimber ? ".flm" : ".vrn";
  job.switches = stored_[key.key];
  if (result == kButtonOk)
    fe_.RunTool(MixCommand(fe_, job), flimber ? "Flimber Mixer" : "Vorn Mixer");
  else
    fe_.SendToBatchEditor(MixBatchLines(fe_, job));
}

// Besides the form's record there is an output type that isn't part of the switches. The type, the
// three check boxes it depends on and the output name are kept in step by the handlers below,
// which share `type`, `settings` and `loading`.
void MainWindow::RunConverter() {
  const std::string sel = Selection();
  bool batch = false;
  std::optional<std::string> first = fe_.CheckSelection(sel, &batch);
  if (!first) return;
  std::string input = *first;
  if (!batch) fe_.AskSequence(input);
  std::string output = batch ? fe_.path : MakeOutputName(input, kKindAvi);
  ToolDialog::Buttons b;
  b.ok = tr("C&onvert");
  b.ok_enabled = !batch;
  b.help = [this] { fe_.OpenHelpTopic("con"); };
  b.faq = [this] { fe_.OpenVornFaq(); };
  // Declared before the rows because the browse callback captures it and `type` by reference; both
  // must also outlive the dialog.
  ConvSettings settings = ConvSettings::FromSwitchText(stored_[kVornConvKey.key]);
  int type = 0;  // the output type picks the output's extension only
  std::vector<ToolDialog::NameRow> rows{
      {batch ? tr(" &Output directory info: ") : tr(" &Output file info: "), &output,
       [this, batch, &settings, &type](QLineEdit* e) {
         if (batch) {
           const std::string d = choose_folder ? choose_folder(tr("Choose the output directory..."))
                                               : ChooseFolderDefault(this, fe_.path, tr("Choose the output directory..."));
           if (!d.empty()) e->setText(Q(d));
           return;
         }
         // Worked out when the button is clicked and not when the row is made, because the type
         // and the settings can change while the dialog is open.
         const int kind = ConvOutputKind(type, settings);
         std::string name = e->text().toStdString();
         name.resize(FindExtension(name));
         const std::string c = DefaultChooseOutput(ProposeOutputName(name, kind), kind, tr("Choose the output filename..."));
         if (!c.empty()) e->setText(Q(c));
       }}};
  ToolDialog d(this, QString("Vorn Converter - %1 ...").arg(Q(input)), rows, b);
  SettingsForm<ConvSettings> form(d.form(), ConvFields());
  form.Load(settings);
  AddDefaults(d, form, settings, [] { return ConvSettings::FromSwitchText(""); });
  // Ties the eight sound input fields to the audio box. The caption has to be given with its
  // ampersand, just as ConvFields spells it.
  form.EnableWith(d.form(), "Convert &Audio:",
                  {"Start input at (ms):", "End input at (ms):", "Skip into file (bytes):", "Rate (11025, etc):", "To:",
                   "Override rate (11025, etc):", "As:", "Input from track:"});
  form.EnableWith(d.form(), "Output as 256 colors (uncheck for true-color conversions):",
                  {"Halftoning:", "On 8-bit input:"});
  form.EnableWith(d.form(), "Palette from file:", {"File:"});
  // The position in this list is the value of `type`, and the toggle rules below test it by
  // number: 1 is AVI, 2 is WAV, 3 is FLC, 5 is GIF, and those above 2 are animation or picture
  // files. An item added in the middle would shift these tests. The list is filled before its
  // handler is connected, so the first selection doesn't trigger it.
  auto* type_box = new QComboBox;
  type_box->setObjectName("output_type");
  type_box->addItems({"Default", "AVI file", "WAV file", "FLC file", "BMP files", "GIF files", "JPEG files", "TGA files",
                      "TIFF files", "PCX files", "PNG files"});
  d.form()->insertRow(0, tr("Output type..."), type_box);
  // Set while code, rather than the user, changes the controls. Loading the form toggles check
  // boxes, and without this flag their handler would put the type back to "Default" in the middle
  // of applying it.
  bool loading = false;
  // Saves the form first because ConvOutputKind reads the record, which otherwise lags behind the
  // controls. The new name is built from the edit's present text, so what the user typed is taken
  // into account. In a batch the edit holds a folder and is left alone.
  auto rename = [&] {
    if (batch) return;
    form.Save(settings);
    QLineEdit* e = d.name_edit(0);
    e->setText(Q(ConvOutputName(e->text().toStdString(), input, ConvOutputKind(type, settings))));
  };
  QObject::connect(type_box, &QComboBox::currentIndexChanged, &d, [&](int t) {
    // Set before the `loading` test on purpose: when the toggle handler selects item 0 under the
    // flag, `type` still follows while the rest is skipped. A combo box without a current item
    // reports -1, which counts as the default 0.
    type = t < 0 ? 0 : t;
    if (loading) return;
    loading = true;
    // The controls are read first so that edits made so far survive. ApplyOutputType then changes
    // the record, and Load shows the result. Without the Save, Load would bring back older values.
    form.Save(settings);
    ApplyOutputType(settings, type);
    form.Load(settings);
    loading = false;
    rename();
  });
  // Switching video, audio or 256 colours leaves a type that needs them.
  for (QCheckBox* c : d.findChildren<QCheckBox*>()) {
    // The boxes are recognised by their caption, ampersand included, and other check boxes are
    // passed over. This has to run after the form is built, since findChildren returns just the
    // widgets that exist by then.
    const QString t = c->text();
    int rule = t == "Convert &Video:" ? 1 : t == "Convert &Audio:" ? 2 : t.startsWith("Output as 256 colors") ? 3 : 0;
    if (!rule) continue;
    // `rule` is copied because it ends with each pass of the loop, while the other captured
    // variables live until the dialog has closed.
    QObject::connect(c, &QCheckBox::toggled, &d, [&, rule] {
      if (loading) return;
      // Example: with GIF chosen (5), toggling the 256 colours box gives rule 3, which matches.
      // The list goes to item 0, its handler sets `type` to 0 under the flag, and rename then
      // works out the name for the new kind. The test applies whichever way the box is switched.
      if ((rule == 1 && type == 1) || (rule == 2 && type > 2) || (rule == 3 && (type == 3 || type == 5))) {
        loading = true;
        type_box->setCurrentIndex(0);
        loading = false;
      }
      // Runs even when the type stays, because the output kind depends on the settings as well and
      // the toggled box has just changed them.
      rename();
    });
  }
  d.save = [&] {
    form.Save(settings);
    stored_[kVornConvKey.key] = settings.ToSwitchText();
  };
  d.accept_check = [&] {
    if (Trimmed(output).empty()) {
      services_.Notice("No output filename chosen.");
      return false;
    }
    return true;
  };
  const int result = RunDialog(d);
  if (result == kButtonCancel) return;
  ConvJob job;
  job.input = input;
  job.output = output;
  if (!batch && HasExtension(job.output) == std::string::npos) job.output += ".avi";
  job.switches = stored_[kVornConvKey.key];
  // Uses the record as the save callback left it, together with the last chosen type, so the job's
  // kind matches the final state of the dialog.
  job.kind = ConvOutputKind(type, settings);
  if (result == kButtonOk)
    fe_.RunTool(ConvCommand(fe_, job), "Vorn Converter");
  else
    fe_.SendToBatchEditor(ConvBatchLines(fe_, job, batch ? SplitSelection(sel) : std::vector<std::string>{input}));
}

namespace {
// Starts from these values each time the dialog opens; nothing here is written to the stored
// texts. `target` is the position in the "Target:" list.
struct ToExeForm {
  bool overwrite = false;
  bool screen_saver = false;
  int target = 0;
};
}  // namespace

// `owner` is the parent of the dialog: AdvancedPlay passes its own, so that this one opens on top
// of it. `switches` is copied before editing, and changes made here don't go back to the player
// dialog.
void MainWindow::RunToExe(QWidget* owner, const std::vector<std::string>& names, const std::string& switches, bool vorn) {
  ToExeJob job;
  job.vorn = vorn;
  if (names.size() > 1) {
    // Yes makes one EXE for each file, No puts them all into one, and Cancel ends the command. The
    // answer also decides whether the output is a folder or a file name, so it has to come before
    // the dialog is set up.
    const Answer a = services_.Ask(kBatchCaption,
                                   "You have selected multiple files, do you want to convert in them into separate EXE "
                                   "files (if no, then we will convert them into one big EXE file)?",
                                   true);
    if (a == Answer::kCancel) return;
    job.per_file = a == Answer::kYes;
  }
  for (const std::string& n : names) job.inputs.push_back(RemoveCharAndDigits(n, '|'));
  if (job.inputs.empty()) return services_.Notice(kNothingSelected);
  // The list becomes one quoted text so that it can be edited in a single line. After the dialog
  // it is split again into job.inputs, so the names finally compiled are those in the edit, not
  // the ones passed in.
  std::string inputs = QuoteSelection(job.inputs);
  std::string output = job.per_file ? fe_.path : MakeOutputName(job.inputs[0], kKindExe);
  std::string sw = Trimmed(switches);
  ToExeForm form_values;
  ToolDialog::Buttons b;
  b.ok = tr("Co&mpile");
  b.ok_enabled = !job.per_file;
  b.help = [this] { fe_.OpenHelpTopic("2ex"); };
  b.faq = [this] { fe_.OpenVornFaq(); };
  // The order of the rows matters: the screen saver handler below reaches the output through
  // name_edit(1). A row added before it would make that handler rename the wrong edit.
  std::vector<ToolDialog::NameRow> rows{
      {tr(" &Video files to compile: "), &inputs,
       [this, vorn](QLineEdit* e) {
         const std::string s = choose_inputs ? choose_inputs(vorn ? 3 : 4, true, tr("Choose the input video files..."))
                                             : [&] {
                                                 std::vector<std::string> picked;
                                                 for (const QString& f : QFileDialog::getOpenFileNames(
                                                          this, tr("Choose the input video files..."), Q(fe_.path),
                                                          QString(), nullptr, QFileDialog::DontUseNativeDialog))
                                                   picked.push_back(StripCurrentFolder(f.toStdString(), fe_.path));
                                                 return QuoteSelection(picked);
                                               }();
         if (!s.empty()) e->setText(Q(s));
       }},
      {job.per_file ? tr(" &Output directory info: ") : tr(" &Output file info: "), &output,
       [this, per_file = job.per_file, &form_values](QLineEdit* e) {
         if (per_file) {
           const std::string d = choose_folder ? choose_folder(tr("Choose the output directory..."))
                                               : ChooseFolderDefault(this, fe_.path, tr("Choose the output directory..."));
           if (!d.empty()) e->setText(Q(d));
           return;
         }
         const int kind = form_values.screen_saver ? kKindScr : kKindExe;
         std::string name = e->text().toStdString();
         name.resize(FindExtension(name));
         const std::string c = DefaultChooseOutput(ProposeOutputName(name, kind), kind, tr("Choose the output EXE filename..."));
         if (!c.empty()) e->setText(Q(c));
       }},
      {tr("Compile using what player switches:"), &sw, nullptr}};
  ToolDialog d(owner, tr("Jex Video to EXE Compiler..."), rows, b);
  using T = ToExeForm;
  // For Vorn the fields are overwrite (0), screen saver (1) and target (2); for Flimber the target
  // is field 1. The code below relies on these positions, taking the target as the last field and
  // the screen saver as number 1.
  std::vector<Field<T>> fields{FLAG(T, "Automatic overwrite?", overwrite)};
  if (vorn) fields.push_back(FLAG(T, "Create screen saver (instead of EXE)?", screen_saver));
  fields.push_back(CHOICE(T, "Target:", (QStringList{"Win 95, Win 98, or Win NT", "Windows 3.1", "MS-DOS "}), target));
  SettingsForm<T> form(d.form(), fields);
  form.Load(form_values);
  // The Vorn player has one stub only.
  if (vorn) form.widget(fields.size() - 1)->setEnabled(false);
  if (vorn) {
    // The cast isn't checked at run time. It holds because field 1 is a FLAG whenever `vorn` is
    // true, so a new field must go after the screen saver or this index must change.
    auto* saver = static_cast<QCheckBox*>(form.widget(1));
    // Swaps the extension of the current output name: "demo.exe" is cut to "demo" and named again
    // as a screen saver, and switching the box off turns it back. A folder for separate files
    // isn't a file name and is left alone.
    QObject::connect(saver, &QCheckBox::toggled, &d, [&d, per_file = job.per_file](bool on) {
      if (per_file) return;
      std::string name = d.name_edit(1)->text().toStdString();
      name.resize(FindExtension(name));
      d.name_edit(1)->setText(Q(MakeOutputName(name, on ? kKindScr : kKindExe)));
    });
  }
  auto* list = new QPushButton(tr("List..."));
  d.form()->addRow(list);
  QObject::connect(list, &QPushButton::clicked, &d, [&] {
    // Brings the target picked in the form into the record first, so the list shown is for the
    // present choice. The dialog stays open, and a failed start is reported.
    form.Save(form_values);
    if (!services_.Start(StubHelpCommand(fe_, form_values.target, vorn))) services_.Notice("Error loading the player.");
  });
  d.save = [&] { form.Save(form_values); };
  d.accept_check = [&] {
    if (Trimmed(inputs).empty() || Trimmed(output).empty()) {
      services_.Notice("No input video filename and/or output EXE filename chosen.");
      return false;
    }
    return true;
  };
  const int result = RunDialog(d);
  if (result == kButtonCancel) return;
  // Replaces the names prepared before the dialog with those in the edit, which the user may have
  // typed over or browsed for anew.
  job.inputs = SplitSelection(inputs);
  job.output = output;
  if (!job.per_file && HasExtension(job.output) == std::string::npos) job.output += form_values.screen_saver ? ".scr" : ".exe";
  job.switches = sw;
  job.overwrite = form_values.overwrite;
  // Vorn is given 0 whatever the form holds, matching the target list that is disabled for it.
  job.target = vorn ? 0 : form_values.target;
  if (result == kButtonOk)
    fe_.RunTool(ToExeCommand(fe_, job), "Jex Video Compiler");
  else
    fe_.SendToBatchEditor(ToExeBatchLines(fe_, job));
}

// Opens a dialog that stays up while movies are played from it. `text` is the shared state: saving
// the form writes it, and the play, EXE and quick play buttons each save first and then use it.
void MainWindow::AdvancedPlay(const std::string& selection) {
  std::optional<PlayerDialogRequest> req = fe_.AdvancedPlay(selection);
  if (!req) return;
  const bool vorn = req->kind == PlayerKind::kVorn;
  const StoredText key = vorn ? kVornPlayKey : kFlimbPlayKey;
  // A movie inside a player brings its own switches; the stored text comes back afterwards.
  const std::string kept = stored_[key.key];
  // Works on a copy, so switches that came with the movie never enter stored_ while the dialog is
  // open.
  std::string text = req->stored_switches ? *req->stored_switches : kept;
  std::string list_title = RemoveCharAndDigits(QuoteSelection(req->names), '|');
  if (list_title.size() > 255) list_title.resize(255);
  ToolDialog::Buttons b;
  b.ok = tr("&Play");
  b.batch = false;
  b.help = [this, vorn] { fe_.OpenHelpTopic(vorn ? "bap" : "sap"); };
  b.faq = [this, vorn] { vorn ? fe_.OpenVornFaq() : fe_.OpenFlimbFaq(); };
  ToolDialog d(this, QString(vorn ? "Vorn Player - %1 ..." : "Flimber Player - %1 ...").arg(Q(list_title)), {}, b);
  // Generic over the two player records. The callbacks keep references to `settings` and `form`,
  // which belong to the branch that calls this; RunDialog is called inside, so both are still
  // alive whenever a button is clicked.
  auto play = [&](auto& settings, auto& form) {
    d.save = [&] {
      form.Save(settings);
      text = settings.ToSwitchText();
    };
    // "&Play" starts the player and keeps the dialog open.
    QObject::disconnect(d.ok_button(), nullptr, nullptr, nullptr);
    // The earlier connections of the button have been dropped, so a click no longer ends the
    // dialog and nothing else triggers the save. Without the explicit call the player would get
    // the text from before the latest edits.
    QObject::connect(d.ok_button(), &QPushButton::clicked, &d, [&] {
      d.save();
      fe_.RunTool(PlayerDialogCommand(fe_, req->kind, req->names, text), vorn ? "Vorn Player" : "Flimber Player");
    });
    auto* exe = new QPushButton(tr("Make &EXE"));
    d.form()->addRow(exe);
    // Saves first so that the compiler dialog starts with the switches as they are shown now. When
    // it closes, the player dialog is still open.
    QObject::connect(exe, &QPushButton::clicked, &d, [&] {
      d.save();
      RunToExe(&d, req->names, text, vorn);
    });
    auto* quick = new QPushButton(tr("Set as Q&uick"));
    d.form()->addRow(quick);
    // Asks before saving, so any answer but Yes leaves both `text` and the profile untouched. Each
    // player has its own profile entry, separate from the text this dialog keeps in stored_.
    QObject::connect(quick, &QPushButton::clicked, &d, [&] {
      if (services_.Ask("Set the quick options...",
                        "Do you want to use the current settings as the quick play (Explorer double-click) settings?",
                        false) != Answer::kYes)
        return;
      d.save();
      (void)jex::WriteProfileString(kProfileSection, vorn ? "VornQuickPlay" : "FlimbQuickPlay", text);
    });
    RunDialog(d);
  };
  if (vorn) {
    VornPlaySettings s = VornPlaySettings::FromSwitchText(text);
    SettingsForm<VornPlaySettings> form(d.form(), VornPlayFields());
    form.Load(s);
    // The defaults are a newly constructed record here, where the compressors and the mixer parse
    // `key.def`. The Flimber branch does the same.
    AddDefaults(d, form, s, [] { return VornPlaySettings{}; });
    form.EnableWith(d.form(), "Loop the playback (blank for infinite):", {"Loop count:"});
    form.EnableWith(d.form(), "Use this frame rate (blank for fast):", {"Frame rate:"});
    play(s, form);
  } else {
    FlimbPlaySettings s = FlimbPlaySettings::FromSwitchText(text);
    SettingsForm<FlimbPlaySettings> form(d.form(), FlimbPlayFields());
    form.Load(s);
    AddDefaults(d, form, s, [] { return FlimbPlaySettings{}; });
    form.EnableWith(d.form(), "Loop the playback (blank for infinite):", {"Loop count:"});
    form.EnableWith(d.form(), "Use this frame rate (blank for fast):", {"Frame rate:"});
    play(s, form);
  }
  // Without switches from the movie, the edited text is kept, after Cancel too, since save runs on
  // closing by any button. With them, the text from before the dialog is put back, so one movie's
  // switches don't become the settings for the next.
  stored_[key.key] = req->stored_switches ? kept : text;
}

}  // namespace jexvideo
