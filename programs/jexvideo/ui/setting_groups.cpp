/*
 * Builds group boxes whose controls are tied, through a Binder, to fields of the caller's
 * settings. The builders create and arrange controls but load nothing: the fields show up when the
 * binder's Load runs, and go back on its Save. The binder keeps the field pointers, so the
 * settings must outlive its use of them. MakePaletteGroup is the largest builder; it also
 * registers a rule that enables the file controls, and hands back the widgets a caller may need to
 * reach.
 */
#include "programs/jexvideo/ui/setting_groups.h"

#include <QHBoxLayout>
#include <QToolButton>

namespace jexvideo {

namespace {
constexpr NumberRule kOutputSize = NumberRule::SignedFraction(
    "Negative numbers scale: -2 doubles, -1.5 gives 3/2, -1 follows the other side's scale.");
constexpr NumberRule kFrameRate =
    NumberRule::SignedFraction("A negative number is milliseconds a frame: -40 is 25 a second.");
}  // namespace

// The position in this list is the number stored through Binder::Menu, so reordering the captions
// changes the meaning of stored settings.
const QStringList kScalingQuality{"Highest quality (bi-cubic)", "Medium quality (bi-linear)",
                                  "Low quality (dupes or drops pixels)"};

QGroupBox* PictureGroup(Binder& b, Adjust& a) {
  QFormLayout* f = Form();
  Row(f, "Contrast - 0 (none) to 127 (max):", b.Number(&a.contrast, NumberRule::Range(0, 127)));
  Row(f, "Black clamp - 0 (none) to 255 (all):", b.Number(&a.black_clamp, NumberRule::Range(0, 255)));
  Row(f, "Brightness %:", b.Number(&a.brightness, NumberRule::Count()));
  Row(f, "Gamma correct:", b.Number(&a.gamma, NumberRule::Fraction()));
  Row(f, "Smooth % - 0 (none) to 100 (max):", b.Number(&a.smooth, NumberRule::Range(0, 100)));
  Row(f, b.Check("De-noise:", &a.denoise));
  // Even and odd exclude each other, and both may be off. Blended is a separate check, so a click
  // on either of them leaves it as it was.
  std::vector<QCheckBox*> lines = b.Toggle({"Even lines", "Odd lines"}, {&a.lines.even, &a.lines.odd});
  lines.push_back(b.Check("Blended", &a.lines.blended));
  f->addRow(Line({lines.begin(), lines.end()}));
  return Group(" Picture: ", f);
}

QGroupBox* CropGroup(Binder& b, Geometry& g) {
  return Group(" Crop: ", Pairs({{"Left:", b.Number(&g.crop_x, NumberRule::Signed())},
                                 {"Top:", b.Number(&g.crop_y, NumberRule::Signed())},
                                 {"Width:", b.Number(&g.crop_w, NumberRule::Count())},
                                 {"Height:", b.Number(&g.crop_h, NumberRule::Count())}},
                                2));
}

QGroupBox* SizeGroup(Binder& b, Geometry& g) {
  return Group(" Output size: ", Pairs({{"Width:", b.Number(&g.out_w, kOutputSize)},
                                        {"Height:", b.Number(&g.out_h, kOutputSize)}},
                                       2));
}

QGroupBox* FrameRateGroup(Binder& b, std::string* force, std::string* adjust, std::string* start, std::string* end) {
  QFormLayout* f = Form();
  Row(f, "Force (no adding or removing) to:", b.Number(force, kFrameRate));
  Row(f, "Adjust (adds/removes frames) to:", b.Number(adjust, kFrameRate));
  // `start` alone decides whether the range is shown, so `end` must be given along with it.
  if (!start) return Group(" Frame rate: ", f);
  Row(f, "Start:", b.Number(start, NumberRule::Signed()));
  Row(f, "End:", b.Number(end, NumberRule::Signed()));
  return Group(" Frames: ", f);
}

// The format is stored counting from 1 in caption order, with 0 for no box checked: 16-bit/mono is
// 3. Checking one box clears the others.
std::vector<QCheckBox*> SoundFormats(Binder& b, const QString& prefix, int* format) {
  return b.Toggle({prefix + "8-bit/mono", prefix + "8-bit/stereo", prefix + "16-bit/mono", prefix + "16-bit/stereo"},
                  format);
}

QLayout* TwoByTwo(const std::vector<QCheckBox*>& boxes) {
  auto* g = new QGridLayout;
  // Fills row by row: box 2 lands in row 1, column 0, and box 3 beside it.
  for (size_t i = 0; i < boxes.size(); ++i) g->addWidget(boxes[i], int(i) / 2, int(i) % 2);
  return g;
}

PaletteGroup MakePaletteGroup(Binder& b, const PaletteFields& f, std::function<void(QLineEdit*)> browse,
                              QWidget* lead) {
  PaletteGroup out;
  auto* v = new QVBoxLayout;
  v->setContentsMargins(0, 0, 0, 0);
  v->addLayout(Pairs({{"To use:", b.Number(f.use, NumberRule::Range(0, 256))},
                      {"To begin at:", b.Number(f.begin, NumberRule::Range(0, 255))},
                      {"To rotate:", b.Number(f.rotate, NumberRule::Range(0, 256))},
                      {"New palette every:", b.Number(f.every, NumberRule::Count())}},
                     2));
  // The first caption stands for true, so "File:" sets *from_file, although the row below shows
  // the input file's button first.
  auto [file_radio, input_radio] = b.Radio("File:", "The input file", f.from_file);
  out.file = b.Text(f.file);
  // Between 8 and 12 digits wide in the edit's own font, so a long path cannot stretch the group.
  out.file->setMinimumWidth(out.file->fontMetrics().horizontalAdvance('0') * 8);
  out.file->setMaximumWidth(out.file->fontMetrics().horizontalAdvance('0') * 12);
  out.browse = new QToolButton;
  out.browse->setText("...");
  QLineEdit* file = out.file;
  // The lambda copies the edit's pointer and not `out`, which is a local of this function and gone
  // by the time of a click.
  QObject::connect(out.browse, &QPushButton::clicked, out.browse, [browse, file] { browse(file); });
  auto* source = new QHBoxLayout;
  source->addWidget(input_radio);
  source->addWidget(file_radio);
  source->addWidget(out.file, 1);
  source->addWidget(out.browse);
  // The choices, each caption above its buttons.
  auto choice = [v](const QString& caption, QLayout* buttons) {
    v->addWidget(new QLabel(caption));
    v->addLayout(buttons);
  };
  if (lead) {  // as wide as the switch: the source fits beside its caption
    source->insertWidget(0, new QLabel("Palette from:"));
    v->addLayout(source);
  } else {
    choice("Palette from:", source);
  }
  auto radios = [&](const QString& caption, const QStringList& captions, int* value) {
    std::vector<QRadioButton*> r = b.Radio(captions, value);
    choice(caption, Line({r.begin(), r.end()}));
  };
  radios("Windows system colours:", {"On new palettes", "Always", "Never"}, f.system_colours);
  radios("Halftoning:", {"On high-color", "Always", "Never"}, f.halftoning);
  std::vector<QRadioButton*> eight = b.Radio({"Use existing palette", "Create new", "New on changes"}, f.eight_bit);
  // The menu takes the free fourth cell beside "New on changes". The fixed indexes 0 to 2 need the
  // three captions above.
  if (f.scaling_type) {  // two by two, with the scaling type
    auto* rows = new QGridLayout;
    rows->addWidget(eight[0], 0, 0);
    rows->addWidget(eight[1], 0, 1);
    rows->addWidget(eight[2], 1, 0);
    rows->addLayout(Line({b.Menu("Scaling type...", kScalingQuality, f.scaling_type)}), 1, 1);
    choice("On 8-bit input:", rows);
  } else {
    choice("On 8-bit input:", Line({eight.begin(), eight.end()}));
  }
  // The switch stays outside this widget, so disabling the controls as a whole does not disable
  // the switch that turns them on again.
  out.controls = new QWidget;
  out.controls->setLayout(v);
  // The switch that enables the palette, when given, heads the group.
  std::vector<QWidget*> parts{out.controls};
  if (lead) parts.insert(parts.begin(), lead);
  out.group = Group(" Palette: ", Stack(parts));
  // The rule reads the setting and not the radio button, which works because Binder::Changed saves
  // before it applies the rules. The pointer is copied out of `f`, since the rule outlives this
  // call.
  b.EnableWhen([from = f.from_file] { return *from; }, {out.file, out.browse});
  return out;
}

}  // namespace jexvideo
