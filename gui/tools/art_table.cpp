// Every picture of the image folder: name, size and painter. Sizes follow the
// places the windows give their controls (see the comments); button strips
// are four frames side by side, so their width is four frame widths.
#include "art.h"

namespace art {

namespace {

// Button frame sizes, shared by buttons that stand in the same kind of place.
const QSize kTitleButton = strip(24, 24);   // title bands: 30-pixel pitch at y = 8
const QSize kLargeFace = strip(150, 36);    // page actions at the foot (Next at x = 820)
const QSize kDialogFace = strip(66, 26);    // 70-pixel pitch (Save 260, No 330, Cancel 400)
const QSize kMessageFace = strip(86, 26);   // message box and completion window
const QSize kViewTab = strip(70, 28);       // three tabs over the 210-pixel tree column
const QSize kDisplayFace = strip(96, 28);   // display modes over the list
const QSize kPageFace = strip(80, 26);      // image / text / hex pages of the preview
const QSize kPaging = strip(24, 24);

Painter whole(void (*icon)(QPainter&, const QRectF&)) {
  return [icon](QPainter& p, const QSize& size) { icon(p, QRectF(QPointF(0, 0), size)); };
}

Painter plain_dialog() {
  return [](QPainter& p, const QSize& size) { dialog_frame(p, size); };
}

Painter step(int current) {
  return [current](QPainter& p, const QSize& size) { step_header(p, size, current); };
}

Painter check(int state) {
  return [state](QPainter& p, const QSize& size) { check_box(p, QRectF(QPointF(0, 0), size), state); };
}

Painter radio(bool on) {
  return [on](QPainter& p, const QSize& size) { radio_mark(p, QRectF(QPointF(0, 0), size), on); };
}

Painter disk(bool system_drive) {
  return [system_drive](QPainter& p, const QSize& size) { icon_disk(p, QRectF(QPointF(0, 0), size), system_drive); };
}

Painter tile_of(bool selected) {
  return [selected](QPainter& p, const QSize& size) { tile(p, size, selected); };
}

Painter bar_of(QColor fill, QColor border = QColor()) {
  return [fill, border](QPainter& p, const QSize& size) { bar(p, size, fill, border); };
}

Painter progress_fill() {
  return [](QPainter& p, const QSize& size) {
    bar(p, size, colour::bright, QColor(26, 150, 88));
    p.fillRect(QRectF(2, 1.5, size.width() - 4, 1), QColor(255, 255, 255, 70));
  };
}

Painter tab_of(bool active) {
  return [active](QPainter& p, const QSize& size) { search_tab(p, size, active); };
}

// A grey symbol centred on a quiet field: nothing to show.
Painter placeholder(void (*icon)(QPainter&, const QRectF&), qreal side, QColor field) {
  return [icon, side, field](QPainter& p, const QSize& size) {
    p.fillRect(QRect(QPoint(0, 0), size), field);
    icon(p, centred(QRectF(QPointF(0, 0), size), side, side));
  };
}

}  // namespace

std::vector<Still> still_table() {
  const Painter primary = face_strip(Face::Primary);
  const Painter secondary = face_strip(Face::Secondary);
  const Painter toggle = face_strip(Face::Toggle);
  const Painter view_tab = face_strip(Face::Tab);
  const QColor quiet(248, 250, 249);
  return {
      // Main window: 1000 wide; pages at (0, 39), 631 high (foot buttons at
      // y = 580 of the selection page, list down to 565 on the results page).
      {"bg_main.png", {1000, 670}, main_window},
      {"LOGO_Pro.png", {262, 33}, whole(logo)},
      {"app_icon.png", {64, 64}, whole(icon_emblem)},
      {"button_back.png", kTitleButton, title_button(glyph_history)},
      {"button_menu.png", kTitleButton, title_button(glyph_menu)},
      {"button_min.png", kTitleButton, title_button(glyph_minimise)},
      {"button_close.png", kTitleButton, title_button(glyph_close, true)},
      // Pop-up menu: icon at (5, 2) of a 100 x 24 item, in a 30-pixel band.
      {"Menu/menu_home.png", {20, 20}, whole(icon_menu_home)},
      {"Menu/menu_help.png", {20, 20}, whole(icon_menu_help)},
      {"Menu/menu_about.png", {20, 20}, whole(icon_menu_about)},

      // Message box (caption at (40, 7)-(240, 37)) and the completion window
      // that shares its background (close at (470, 4), buttons at y = 115).
      {"messageDlg/message.png", {500, 170}, plain_dialog()},
      {"messageDlg/btn_close.png", kTitleButton, title_button(glyph_close, true)},
      {"messageDlg/message_ok.png", kMessageFace, primary},
      {"messageDlg/button_yes.png", kMessageFace, primary},
      {"messageDlg/button_no.png", kMessageFace, secondary},
      {"messageDlg/message_cancel.png", kMessageFace, secondary},
      {"messageDlg/message_marning.png", {48, 48}, whole(icon_warning)},
      {"messageDlg/message_error.png", {48, 48}, whole(icon_error)},
      {"messageDlg/message_finish.png", {48, 48}, whole(icon_finished)},
      {"button_open.png", kMessageFace, primary},

      // Dialogs, sized by their close buttons and lowest buttons.
      {"bg_saveMSG.png", {510, 180}, question_box},      // close (470, 5), buttons y 125/135
      {"bg_about.png", {486, 445}, about_box},           // close (440, 7), OK (210, 400)
      {"bg_sendReportDlg.png", {530, 260}, report_box},  // close (500, 8), buttons y 215
      {"bg_path.png", {500, 195}, plain_dialog()},       // close (470, 3), buttons y 150
      {"bg_recovery.png", {600, 165}, plain_dialog()},   // close (565, 8), Stop (270, 120)
      {"bg_wait.png", {380, 120}, plain_dialog()},       // spinner and one line of text
      {"btn_OK.png", kDialogFace, primary},
      {"btn_Save.png", kDialogFace, primary},
      {"btn_Yes.png", kDialogFace, primary},
      {"btn_send.png", kDialogFace, primary},
      {"btn_no.png", kDialogFace, secondary},
      {"btn_Cancel.png", kDialogFace, secondary},
      {"btn_stop.png", kDialogFace, secondary},
      {"btn_Pause.png", kDialogFace, secondary},
      {"btn_Continue.png", kDialogFace, secondary},
      {"button_browse.png", strip(96, 22), secondary},  // beside the 20-high edit at (384, 58)

      // Selection page and its two steps (pages at (0, 67), 505 high).
      {"bg_select_step.png", {1000, 631}, selection_page},
      {"select_type.png", {1000, 67}, step(1)},
      {"select_locat.png", {1000, 67}, step(2)},
      {"bg_sel_type.png", {1000, 505}, type_page},
      {"bg_sel_local.png", {1000, 505}, location_page},
      {"btn_next.png", kLargeFace, primary},
      {"btn_scan.png", kLargeFace, primary},
      {"btn_back.png", kLargeFace, secondary},
      {"btn_add_image.png", strip(150, 24), secondary},  // right of the disk list's heading
      {"NoChoose_small.png", {14, 15}, check(0)},        // the type page's 14 x 15 boxes
      {"Checkall_small.png", {14, 15}, check(1)},
      {"HalfSelected_small.png", {14, 15}, check(2)},

      // Location tiles, 263 x 57: icon at (20, 3), usage bar at (75, 23).
      {"diskInfo/disk_bg.png", {263, 57}, tile_of(false)},
      {"diskInfo/disk_bg_click.png", {263, 57}, tile_of(true)},
      {"diskInfo/disk.png", {53, 53}, disk(false)},
      {"diskInfo/disk_c.png", {53, 53}, disk(true)},
      {"diskInfo/icon_Desktop.png", {48, 48}, whole(icon_desktop)},
      {"diskInfo/icon_Libraries.png", {48, 48}, whole(icon_libraries)},
      {"diskInfo/slider_bottom.png", {180, 10}, bar_of({222, 232, 227})},
      {"diskInfo/slider_top.png", {180, 10}, bar_of(colour::leaf)},
      {"diskInfo/full_2.png", {180, 10}, bar_of({248, 222, 220})},
      {"diskInfo/full_1.png", {180, 10}, bar_of(colour::error)},
      {"diskInfo/radio_off.png", {13, 13}, radio(false)},  // round marks at (5, 20)
      {"diskInfo/radio_on.png", {13, 13}, radio(true)},

      // Results page: progress panel on top, tree and list from y = 98.
      {"bg_scan.png", {1000, 631}, results_page},
      {"bg_scan_step.png", {1000, 64}, progress_panel},
      {"completed_logo.png", {56, 56}, whole(icon_completed)},
      // Percent text at (245, 0)-(285, 20) lies on the bar's right end.
      {"trake_slider.png", {290, 20}, bar_of(colour::card, {176, 204, 192})},
      {"trake_slider2.png", {290, 20}, progress_fill()},
      {"btn_Path.png", kViewTab, view_tab},
      {"btn_Type.png", kViewTab, view_tab},
      {"btn_Time.png", kViewTab, view_tab},
      {"btn_Thumbnail.png", kDisplayFace, toggle},
      {"btn_list.png", kDisplayFace, toggle},
      {"btn_pane.png", kDisplayFace, toggle},
      {"btn_Preview.png", strip(100, 28), secondary},
      {"btn_home.png", kLargeFace, secondary},
      {"btn_Deep_Scan.png", kLargeFace, secondary},
      {"btn_Recover.png", kLargeFace, primary},
      {"button_previous.png", kPaging, light_button(glyph_previous)},
      {"button_next.png", kPaging, light_button(glyph_next)},
      {"button_go.png", kPaging, light_button(glyph_go)},
      {"list_hearder.bmp", {4, 28}, list_header},
      {"list_split.bmp", {1, 28}, list_split},
      {"NoChoose.png", {17, 17}, check(0)},
      {"Checkall.png", {17, 17}, check(1)},
      {"HalfSelected.png", {17, 17}, check(2)},
      {"tab_search.png", {110, 28}, tab_of(true)},
      {"tab_search_inactive.png", {110, 28}, tab_of(false)},
      {"btn_Search_Close.png", strip(12, 12), tab_close_button()},

      // Preview dialog, preview pane (at (764, 97), beside a 538-wide list).
      {"bg_preview.png", {640, 520}, preview_dialog},
      {"bg_noPreview.png", {600, 376}, placeholder(icon_no_preview, 96, colour::card)},
      {"btn_Image.png", kPageFace, toggle},
      {"btn_Text.png", kPageFace, toggle},
      {"btn_Hex.png", kPageFace, toggle},
      {"btn_Recover_pre.png", strip(130, 26), primary},
      {"bg_previewPane.png", {222, 468}, preview_pane},
      {"btn_Preview2.png", strip(100, 26), secondary},
      {"bg_Not_Available.png", {200, 200}, placeholder(icon_not_available, 72, quiet)},
      {"Not Available.jpg", {200, 200}, placeholder(icon_not_available, 72, quiet)},
  };
}

std::vector<Animation> animation_table() {
  return {
      // At the left of the progress panel, on its tint.
      {"Search_icon.gif", {56, 56}, 12, 9, colour::panel, search_animation},
      // In the white wait box.
      {"loading.gif", {32, 32}, 12, 8, colour::card, spinner_animation},
  };
}

}  // namespace art
