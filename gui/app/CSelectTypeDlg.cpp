/*
 * Keeps six kind boxes, the all-kinds box and the want_ flags of the GUI state in step. The table
 * kKinds drives the layout, the connections and the flag updates. A click on a kind box runs apply
 * directly, while the all-kinds box first copies its state to the six. Both ways end in apply,
 * which rewrites every flag and then emits kinds_changed.
 */
#include "CSelectTypeDlg.h"

#include <QLabel>

#include "CCheckBoxEx.h"
#include "CNoFlashStatic.h"
#include "gui_state.h"
#include "language.h"

namespace {

// Position and texts of one kind. title_text is the title's text number and the next number is its
// note: Graphics uses 2101 and 2102.
struct KindPlace {
  FileKind kind;
  QPoint box;
  QPoint title;
  int title_text;
};

// Graphics, Document and Email on the left, Audio, Video and Other on the
// right; each title has its note 20 pixels below it.
constexpr KindPlace kKinds[] = {
    {FileKind::kGraphics, {53, 153}, {135, 140}, 2101}, {FileKind::kAudio, {538, 153}, {610, 140}, 2107},
    {FileKind::kDocument, {53, 243}, {135, 225}, 2103}, {FileKind::kVideo, {538, 243}, {610, 235}, 2109},
    {FileKind::kEmail, {53, 333}, {135, 315}, 2105},    {FileKind::kOther, {538, 333}, {610, 325}, 2111},
};

// Returns a reference so that apply can write the flag in place. kOther leaves the switch and
// reaches the final return, as would a value outside the enumeration.
std::int32_t& flag_of(FileKind kind) {
  GuiState& state = GuiState::instance();
  switch (kind) {
    case FileKind::kGraphics: return state.want_graphics;
    case FileKind::kAudio: return state.want_audio;
    case FileKind::kDocument: return state.want_document;
    case FileKind::kVideo: return state.want_video;
    case FileKind::kEmail: return state.want_email;
    case FileKind::kOther: break;
  }
  return state.want_other;
}

}  // namespace

CSelectTypeDlg::CSelectTypeDlg(QWidget* parent) : CImageDialog(parent, kChildPage) {
  load_background(QStringLiteral("bg_sel_type.png"));
  all_ = add_box(68, 62);
  connect(all_, &QAbstractButton::clicked, this, &CSelectTypeDlg::all_kinds_clicked);
  for (const KindPlace& place : kKinds) {
    CCheckBoxEx* box = add_box(place.box.x(), place.box.y());
    // The kind's enum value is the index, so the values must stay within 0 to 5. The table has to
    // name every kind, since any_kind_ticked and all_kinds_clicked dereference all six entries.
    boxes_[static_cast<size_t>(place.kind)] = box;
    connect(box, &QAbstractButton::clicked, this, &CSelectTypeDlg::apply);
  }
  place_kind_texts();
  // The all-kinds box starts ticked and hands its state to the six.
  all_->set_state(CCheckBoxEx::kTicked);
  all_kinds_clicked();
}

CCheckBoxEx* CSelectTypeDlg::add_box(int x, int y) {
  auto* box = new CCheckBoxEx(this);
  const QString folder = image_folder();
  box->load_images(folder + QStringLiteral("NoChoose_small.png"), folder + QStringLiteral("Checkall_small.png"),
                   folder + QStringLiteral("HalfSelected_small.png"));
  box->setGeometry(x, y, 14, 15);
  box->setCursor(Qt::PointingHandCursor);
  return box;
}

void CSelectTypeDlg::place_kind_texts() {
  // The label's height follows the font: 18 pixels gives a box 24 high. The label is returned so
  // that the notes can be coloured grey.
  auto label = [this](int text, QPoint at, int pixels, int weight, int width) {
    auto* l = new CNoFlashStatic(this);
    l->setText(get_text(text));
    apply_font(l, pixels, weight);
    l->setGeometry(at.x(), at.y(), width, pixels + 6);
    return l;
  };
  label(2100, {150, 52}, 18, 600, 800);
  label(2113, {150, 77}, 14, 400, 800)->setStyleSheet(QStringLiteral("color: rgb(96, 110, 104)"));
  for (const KindPlace& place : kKinds) {
    label(place.title_text, place.title, 18, 500, 340);
    label(place.title_text + 1, place.title + QPoint(0, 20), 14, 400, 340)
        ->setStyleSheet(QStringLiteral("color: rgb(96, 110, 104)"));
  }
}

// Only a full tick counts; a box in another state is treated as not wanted.
bool CSelectTypeDlg::any_kind_ticked() const {
  for (CCheckBoxEx* box : boxes_) {
    if (box->state() == CCheckBoxEx::kTicked) return true;
  }
  return false;
}

// Reduces the box to two states, so that anything but a full tick clears all six kinds.
void CSelectTypeDlg::all_kinds_clicked() {
  const int state = all_->state() == CCheckBoxEx::kTicked ? CCheckBoxEx::kTicked : CCheckBoxEx::kUnticked;
  for (CCheckBoxEx* box : boxes_) box->set_state(state);
  apply();
}

// Rebuilds everything from the boxes instead of tracking what changed. With five of six ticked,
// five flags are 1, the all-kinds box is unticked and the signal carries true. The signal comes
// last, so its receivers see flags that are already up to date.
void CSelectTypeDlg::apply() {
  bool all = true;
  for (const KindPlace& place : kKinds) {
    const bool ticked = kind_box(place.kind)->state() == CCheckBoxEx::kTicked;
    flag_of(place.kind) = ticked ? 1 : 0;
    all = all && ticked;
  }
  all_->set_state(all ? CCheckBoxEx::kTicked : CCheckBoxEx::kUnticked);
  emit kinds_changed(any_kind_ticked());
}
