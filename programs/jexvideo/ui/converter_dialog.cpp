// The converter's dialog ("C&onvert a file"): video, palette and audio controls, each group
// following its switch, and the output type that names the output.
#include <QActionGroup>
#include <QMenu>

#include "programs/jexvideo/naming.h"
#include "programs/jexvideo/settings.h"
#include "programs/jexvideo/ui/column_layout.h"
#include "programs/jexvideo/ui/main_window.h"
#include "programs/jexvideo/ui/setting_groups.h"
#include "programs/jexvideo/ui/tool_dialog.h"
#include "programs/jexvideo/util_text.h"

namespace jexvideo {

namespace {

// The switches whose changes the dialog's rules watch.
struct ConvControls {
  QCheckBox *video, *palette, *audio;
};

// An untitled group headed by the switch (and what goes beside it) that enables the rest.
QGroupBox* Switched(const std::vector<QWidget*>& head, QLayout* rest) {
  auto* v = new QVBoxLayout;
  v->addLayout(Line(head));
  v->addLayout(rest);
  return Group("", v);
}

// A group made a section of the group around it: no frame or margins of its own, the caption
// (if any) above its rows.
QGroupBox* Section(QGroupBox* g) {
  g->setStyleSheet(g->title().isEmpty() ? "QGroupBox { border: none; margin-top: 0.6em; }"
                                        : "QGroupBox { border: none; margin-top: 2em; }"
                                          "QGroupBox::title { subcontrol-origin: margin; padding-top: 0.5em; }");
  g->layout()->setContentsMargins(0, 0, 0, 0);
  return g;
}

ConvControls BuildConverter(ToolDialog& d, ConvSettings& s, std::function<void(QLineEdit*)> browse_palette) {
  Binder& b = d.binder();
  ConvControls c;
  auto* row = new QHBoxLayout;
  d.body()->addLayout(row);
  d.body()->addStretch(1);

  // Video: the switch and the scaling type, then two columns of groups, the palette's among them.
  c.video = b.Check("Convert &Video:", &s.video);
  QGroupBox* frames = FrameRateGroup(b, &s.force_rate, &s.adjust_rate, &s.start, &s.end);
  QGroupBox* crop = CropGroup(b, s.geometry);
  QGroupBox* size = SizeGroup(b, s.geometry);
  QGroupBox* picture = PictureGroup(b, s.adjust);
  QPushButton* quality = b.Menu("Scaling type...", kScalingQuality, &s.scaling_type);
  c.palette = b.Check("Output as 256 colors (uncheck for true-color conversions):", &s.palette);
  PaletteGroup palette = MakePaletteGroup(
      b,
      {&s.pal_use, &s.pal_begin, &s.pal_rotate, &s.pal_every, &s.palette_from_file, &s.palette_file, &s.system_colours,
       &s.halftoning, &s.eight_bit, nullptr},
      std::move(browse_palette), c.palette);
  auto* video = new QVBoxLayout;
  video->setContentsMargins(0, 0, 0, 0);
  palette.group->setTitle("");  // headed by its switch, as the video and audio groups are
  for (QGroupBox* g : {frames, picture, crop, size, palette.group}) Section(g);
  LinedUpColumns(video, {{frames, picture}, {crop, size, palette.group}});
  QGroupBox* video_group = Switched({c.video, quality}, video);
  row->addWidget(video_group);

  // Audio.
  c.audio = b.Check("Convert &Audio:", &s.audio);
  QFormLayout* in = Form();
  Row(in, "Input from track:", b.Number(&s.track, NumberRule::Count()));
  Row(in, "Start input at (ms):", b.Number(&s.input_start_ms, NumberRule::Signed()));
  Row(in, "End input at (ms):", b.Number(&s.input_end_ms, NumberRule::Signed()));
  Row(in, "Skip into file (bytes):", b.Number(&s.skip_bytes, NumberRule::Count()));
  QGroupBox* input = Group(" Input sound: ", in);
  QFormLayout* to = Form();
  Row(to, "Rate (11025, etc):", b.Number(&s.rate, NumberRule::Count()));
  to->addRow(TwoByTwo(SoundFormats(b, "To ", &s.to_format)));
  QGroupBox* convert = Group(" Convert sound: ", to);
  QFormLayout* as = Form();
  Row(as, "Rate (11025, etc):", b.Number(&s.override_rate, NumberRule::Count()));
  as->addRow(TwoByTwo(SoundFormats(b, "As ", &s.as_format)));
  QGroupBox* override_input = Group(" Override input: ", as);
  auto* audio = new QVBoxLayout;
  audio->setContentsMargins(0, 0, 0, 0);
  for (QGroupBox* g : {input, convert, override_input}) Section(g);
  LinedUpColumns(audio, {{input, convert, override_input}});
  row->addWidget(Switched({c.audio}, audio));

  // The video controls follow "Convert Video", the palette ones 256 colours as well, the
  // palette file its button, the audio ones "Convert Audio".
  b.EnableWhen([&s] { return s.video; }, {frames, crop, size, picture, quality, c.palette});
  b.EnableWhen([&s] { return s.video && s.palette; }, {palette.controls});
  b.EnableWhen([&s] { return s.audio; }, {input, convert, override_input});
  return c;
}

}  // namespace

void MainWindow::RunConverter() {
  std::optional<ToolInput> in = TakeToolInput();
  if (!in) return;
  const std::string& sel = in->selection;
  const std::string& input = in->first;
  const bool batch = in->batch;
  const std::string proposed = batch ? fe_.path : MakeOutputName(input, kKindAvi);
  std::string output = proposed;
  ConvSettings settings = ConvSettings::FromSwitchText(stored_[kVornConvKey.key]);
  int type = 0;  // the output type picks the output's extension only
  ToolDialog* dp = nullptr;
  ToolDialog::Buttons buttons;
  buttons.ok = tr("C&onvert");
  buttons.ok_enabled = !batch;
  buttons.help = [this] { fe_.OpenHelpTopic("con"); };
  buttons.faq = [this] { fe_.OpenVornFaq(); };
  buttons.defaults = [&] {
    settings = ConvSettings::FromSwitchText("");
    dp->name_edit(0)->setText(QString::fromStdString(proposed));
    dp->binder().Load();
  };
  ToolDialog d(this, QString("Vorn Converter - %1 ...").arg(QString::fromStdString(input)), buttons);
  dp = &d;
  Binder& b = d.binder();
  QPushButton* type_button = b.Menu(tr("Output type..."),
                                    {"Default", "AVI file", "WAV file", "FLC file", "BMP files", "GIF files",
                                     "JPEG files", "TGA files", "TIFF files", "PCX files", "PNG files"},
                                    &type);
  type_button->setObjectName("output_type");
  d.body()->addWidget(d.NameGroup(batch ? tr(" &Output directory info: ") : tr(" &Output file info: "), &output,
                                  BrowseOutput(batch, [&] { return ConvOutputKind(type, settings); },
                                               tr("Choose the output filename...")),
                                  {}, {type_button, b.Check("Automatic overwrite?", &settings.overwrite)}));
  ConvControls c = BuildConverter(d, settings, BrowsePalette());
  b.Load();

  // The output's name follows its kind (single output only).
  auto rename = [&] {
    if (batch) return;
    QLineEdit* e = d.name_edit(0);
    e->setText(QString::fromStdString(ConvOutputName(e->text().toStdString(), input, ConvOutputKind(type, settings))));
  };
  // A chosen type switches what that output needs.
  QObject::connect(type_button->menu()->actions().first()->actionGroup(), &QActionGroup::triggered, &d, [&] {
    ApplyOutputType(settings, type);
    b.Load();
    rename();
  });
  // Switching video, audio or 256 colours leaves a type that needs them.
  auto reset_type_when = [&](QCheckBox* box, std::function<bool()> needs_it) {
    QObject::connect(box, &QCheckBox::toggled, &d, [&, needs_it] {
      if (b.loading()) return;
      if (needs_it()) {
        type = 0;
        b.Load();
      }
      rename();
    });
  };
  reset_type_when(c.video, [&] { return type == 1; });
  reset_type_when(c.palette, [&] { return type == 3 || type == 5; });
  reset_type_when(c.audio, [&] { return type > 2; });

  d.save = [&] {
    b.Save();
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
  job.kind = ConvOutputKind(type, settings);
  if (result == kButtonOk)
    fe_.RunTool(ConvCommand(fe_, job), "Vorn Converter");
  else
    fe_.SendToBatchEditor(ConvBatchLines(fe_, job, batch ? SplitSelection(sel) : std::vector<std::string>{input}));
}

}  // namespace jexvideo
