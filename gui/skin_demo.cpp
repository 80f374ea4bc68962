/*
 * Builds a dialog of skinned controls at fixed pixel positions and keeps their texts in step with
 * the active language. The build methods create the children and register looked-up texts through
 * add_text() or add_text_place(), which store a number with a reader and a writer in text_places_.
 * fetch_texts() walks that list at the end of construction and again when event() sees
 * kLanguageChanged, then renews the picture of the menu. Failed image loads are collected on the
 * way in missing_images_.
 */
#include "skin_demo.h"

#include "CCheckBoxEx.h"
#include "CHeaderCtrlEx.h"
#include "CImageButton.h"
#include "CImageMenu.h"
#include "CListCtrlEx.h"
#include "CNoFlashStatic.h"
#include "CPNGSlider.h"
#include "CPageCtrl.h"
#include "CStaticLink.h"
#include "CTreeCtrlEx.h"
#include "language.h"
#include "window_message.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMenu>

namespace {

// Text numbers the demo shows.
enum Text {
  kHome = 2000,
  kHelp = 2003,
  kAbout = 2004,
  kAllFiles = 2013,
  kGraphic = 2014,
  kAudio = 2015,
  kVideo = 2016,
  kDocument = 2019,
  kOther = 2021,
  kSearch = 2062,
  kScanning = 2063,
  kRemaining = 2064,
  kName = 2074,
  kSize = 2075,
  kCreated = 2076,
  kType = 2077,
  kState = 2093,
  kDeepScan = 3004,
  kPause = 3013,
  kRecover = 3015,
  kStop = 3020,
  kContinue = 3003,
};

}  // namespace

SkinDemoDialog::SkinDemoDialog(QWidget* parent) : CImageDialog(parent) {
  note_missing(load_background("bg_main.png"), "bg_main.png");
  build_title_band();
  build_tree_and_list();
  build_buttons();
  build_progress_and_labels();
  build_check_boxes_and_tabs();
  build_menu();
  // Needs the builders done first: it writes to the places they registered and grabs menu_ into
  // menu_snapshot_, and both pointers are null until build_menu() has run.
  fetch_texts();
  register_language_window(this);
}

// Pairs with the registration that ends the constructor, so language messages are no longer meant
// for a dialog that is gone.
SkinDemoDialog::~SkinDemoDialog() { unregister_language_window(this); }

// Names are not deduplicated: if the images fail to load for all three check boxes, "check box
// images" is listed three times.
void SkinDemoDialog::note_missing(bool loaded, const QString& name) {
  if (!loaded) missing_images_ << name;
}

// Only labels and buttons are handled here. Any other widget is passed over silently and registers
// nothing, so tree items, column titles and menu actions go through add_text_place() with their
// own closures.
void SkinDemoDialog::add_text(QWidget* widget, int number) {
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    add_text_place(
        number, [label] { return label->text(); }, [label](const QString& t) { label->setText(t); });
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    add_text_place(
        number, [button] { return button->text(); }, [button](const QString& t) { button->setText(t); });
  }
}

void SkinDemoDialog::add_text_place(int number, std::function<QString()> read,
                                    std::function<void(const QString&)> write) {
  // Places are only ever added, and their closures hold bare pointers, so whatever a closure
  // captures must live as long as the dialog uses the list.
  text_places_.push_back({number, std::move(read), std::move(write)});
}

void SkinDemoDialog::build_title_band() {
  auto* logo = new QLabel(this);
  logo->setPixmap(QPixmap(image_folder() + "LOGO_Pro.png"));
  logo->setGeometry(10, 5, 262, 33);
  note_missing(!logo->pixmap().isNull(), "LOGO_Pro.png");
  const struct {
    const char* image;
    int x;
  } title_buttons[] = {
      {"button_back.png", 855}, {"button_menu.png", 890}, {"button_min.png", 920}, {"button_close.png", 950}};
  for (const auto& placed : title_buttons) {
    auto* button = new CImageButton(this);
    note_missing(load_button(button, placed.image, placed.x, 8), placed.image);
    if (QString(placed.image) == "button_close.png") connect(button, &QAbstractButton::clicked, this, &QDialog::reject);
    if (QString(placed.image) == "button_menu.png") {
      // menu_ is still null when this connection is made. The lambda captures the dialog and reads
      // the member at click time, after build_menu() has set it. The point (0, height) opens the
      // menu at the button's lower left corner.
      connect(button, &QAbstractButton::clicked, this,
              [this, button] { menu_->popup(button->mapToGlobal(QPoint(0, button->height()))); });
    }
  }
}

void SkinDemoDialog::build_tree_and_list() {
  tree_ = new CTreeCtrlEx(this);
  tree_->setGeometry(15, 98, 200, 260);
  tree_->setHeaderHidden(true);
  // Items start with empty texts; fetch_texts() fills them once everything is built.
  QTreeWidgetItem* all = tree_->add_item(nullptr, QString());
  add_text_place(
      kAllFiles, [all] { return all->text(0); }, [all](const QString& t) { all->setText(0, t); });
  for (int number : {kGraphic, kAudio, kVideo, kDocument, kOther}) {
    QTreeWidgetItem* kind = tree_->add_item(all, QString());
    add_text_place(
        number, [kind] { return kind->text(0); }, [kind](const QString& t) { kind->setText(0, t); });
  }
  all->setExpanded(true);
  // Children keep the order of the loop above, so 0 is the kGraphic item and 1 the kAudio item.
  CTreeCtrlEx::set_ticked(all->child(0), true);
  CTreeCtrlEx::set_ticked(all->child(1), true);

  list_ = new CListCtrlEx(this);
  list_->setGeometry(225, 98, 760, 260);
  list_->setColumnCount(5);
  list_->set_row_height(22);
  const int titles[] = {kName, kSize, kCreated, kType, kState};
  for (int column = 0; column < 5; ++column) {
    // The columns take 240 + 4 * 125 = 740 of the list's 760 pixels.
    list_->setColumnWidth(column, column == 0 ? 240 : 125);
    // The column is captured by value because the closures run long after the loop variable is
    // gone.
    add_text_place(
        titles[column], [this, column] { return list_->headerItem()->text(column); },
        [this, column](const QString& t) { list_->headerItem()->setText(column, t); });
  }
  // Sample rows: file data, not looked-up texts.
  const QStringList rows[] = {{"holiday.jpg", "2.41 MB", "2026-07-14 10:22", "JPG", "unbroken"},
                              {"letter.docx", "18.50 KB", "2026-03-02 08:05", "DOCX", "unbroken"},
                              {"song.mp3", "4.02 MB", "2025-11-30 21:47", "MP3", "broken"},
                              {"notes.txt", "812 Byte", "2026-01-09 16:31", "TXT", "unbroken"},
                              {"archive.zip", "1.20 GB", "2024-05-21 12:00", "ZIP", "unbroken"}};
  // Rows get the data values 1 to 5 in the order they are added, one more than their zero-based
  // position.
  std::intptr_t data = 1;
  for (const QStringList& row : rows) {
    auto* item = new QTreeWidgetItem(list_, row);
    item->setCheckState(0, Qt::Unchecked);
    CListCtrlEx::set_item_data(item, data++);
  }
  // song.mp3 carries the data value 3, while its zero-based row is 2. The call is static and names
  // no list.
  CListCtrlEx::set_row_colour(3, QColor(200, 60, 40));  // the broken file stands out
  list_->header_ex()->set_check_state(CHeaderCtrlEx::kCheckSome);
  list_->setCurrentItem(list_->topLevelItem(1));
}

void SkinDemoDialog::build_buttons() {
  const struct {
    const char* image;
    int x;
    int text;
    int font_type;
    int colour_style;
    bool enabled;
  } buttons[] = {
      {"btn_home.png", 15, kHome, 1, 3, true},          {"btn_Deep_Scan.png", 175, kDeepScan, 2, 1, true},
      {"btn_Recover.png", 335, kRecover, 3, 3, true},   {"btn_Pause.png", 500, kPause, 1, 3, false},
      {"btn_Continue.png", 576, kContinue, 1, 2, true}, {"btn_stop.png", 652, kStop, 1, 4, true},
  };
  for (const auto& placed : buttons) {
    auto* button = new CImageButton(this);
    note_missing(load_button(button, placed.image, placed.x, 585), placed.image);
    button->set_font_type(placed.font_type);
    button->set_colour_style(placed.colour_style);
    // Pause is the one entry switched off, which puts the disabled look on show beside the normal
    // ones.
    button->setEnabled(placed.enabled);
    add_text(button, placed.text);
  }
}

void SkinDemoDialog::build_progress_and_labels() {
  auto* slider = new CPNGSlider(this);
  note_missing(slider->load_track(image_folder() + "trake_slider.png"), "trake_slider.png");
  note_missing(slider->load_fill(image_folder() + "trake_slider2.png"), "trake_slider2.png");
  slider->set_range(0, 100);
  slider->set_position(50);
  slider->set_show_percent(true);
  slider->move(470, 400);

  auto* status = new CNoFlashStatic(this);
  status->setGeometry(470, 375, 200, 16);
  add_text(status, kScanning);
  auto* remaining = new CNoFlashStatic(this);
  remaining->setGeometry(680, 375, 250, 16);
  add_text(remaining, kRemaining);

  auto* link = new CStaticLink(this);
  // A literal file name, not registered as a text place, so a language change leaves it alone and
  // shown_texts() does not report it.
  link->setText("qv_log_file.log");
  link->set_colours(QColor(0, 138, 155), QColor(Qt::white));
  link->setGeometry(470, 440, 200, 16);
}

void SkinDemoDialog::build_check_boxes_and_tabs() {
  const int numbers[] = {kGraphic, kAudio, kVideo};
  for (int i = 0; i < 3; ++i) {
    auto* box = new CCheckBoxEx(this);
    note_missing(box->load_images(image_folder() + "NoChoose.png", image_folder() + "Checkall.png",
                                  image_folder() + "HalfSelected.png"),
                 "check box images");
    // One box for each of the states 0, 1 and 2. They start at x = 15, 135 and 255, and the width
    // of 115 leaves a gap of 5 pixels.
    box->set_state(i);
    box->setGeometry(15 + i * 120, 375, 115, 20);
    add_text(box, numbers[i]);
  }
  for (int i = 0; i < 2; ++i) {
    auto* tab = new CPageCtrl(this);
    tab->set_index(i);
    tab->set_images("tab_search.png", "tab_search_inactive.png");
    note_missing(tab->set_active(i == 0), "tab_search.png");
    tab->move(228 + i * 112, 64);
    // The title is a child of the tab, so its position is relative to the tab and it moves along
    // with it. Both tabs register kSearch, which therefore appears twice in shown_texts().
    auto* title = new CNoFlashStatic(tab);
    title->setGeometry(10, 6, 80, 16);
    add_text(title, kSearch);
  }
}

void SkinDemoDialog::build_menu() {
  menu_ = new CImageMenu(this);
  // The explicit std::pair in the first entry fixes the element type that the plain braces after
  // it are converted to.
  for (const auto& [icon, number] :
       {std::pair{"Menu/menu_home.png", kHome}, {"Menu/menu_help.png", kHelp}, {"Menu/menu_about.png", kAbout}}) {
    QAction* action = menu_->add_image_item(image_folder() + icon, QString());
    add_text_place(
        number, [action] { return action->text(); }, [action](const QString& t) { action->setText(t); });
  }
  // A pop-up menu is a window of its own; the demo also shows a picture of
  // it so a rendering of the window includes it.
  menu_snapshot_ = new QLabel(this);
  menu_snapshot_->move(15, 420);
}

// The menu may never have been opened, so it is polished and sized by hand before the grab. The
// second entry is made active to show the highlight; with fewer than two entries value(1) yields
// null and nothing is highlighted.
void SkinDemoDialog::show_menu_snapshot() {
  menu_->ensurePolished();
  menu_->adjustSize();
  menu_->setActiveAction(menu_->actions().value(1));
  menu_snapshot_->setPixmap(menu_->grab());
  menu_snapshot_->adjustSize();
}

void SkinDemoDialog::fetch_texts() {
  for (const TextPlace& place : text_places_) place.write(get_text(place.number));
  // The snapshot is a still picture, so it must be taken after the new texts are written or it
  // would keep showing the previous language.
  show_menu_snapshot();
}

std::vector<SkinDemoDialog::ShownText> SkinDemoDialog::shown_texts() const {
  std::vector<ShownText> texts;
  // Each text is read back from the control itself, not looked up again, so the result is what is
  // really on show. It follows registration order, and a number used in several places appears
  // once for each.
  for (const TextPlace& place : text_places_) texts.push_back({place.read(), place.number});
  return texts;
}

bool SkinDemoDialog::event(QEvent* event) {
  // message_of() gives 0 for ordinary events, so those fall through to the base class. Returning
  // true is also what send_message() reports back to its caller.
  if (skin::WindowMessage::message_of(event) == skin::kLanguageChanged) {
    fetch_texts();
    return true;
  }
  return CImageDialog::event(event);
}
