// The skin artwork generator: colours, reusable painters and the GIF writer.
// Every picture of the GUI's image folder is painted from these pieces, so the
// look is changed here in one place and rebuilt with gui/tools/make_art.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QSize>
#include <QString>
#include <functional>
#include <vector>

namespace art {

// ---- Colours -------------------------------------------------------------
namespace colour {
inline const QColor dark{27, 99, 64};      // title bands, button text
inline const QColor deep{22, 84, 54};      // selected tab
inline const QColor green{35, 127, 85};    // glyphs and icons
inline const QColor leaf{48, 166, 98};     // accent bars, fills
inline const QColor bright{31, 182, 107};  // accent lines, progress fill
inline const QColor frame{97, 188, 151};   // tile hover frame
inline const QColor teal{0, 138, 155};     // links
inline const QColor tile_tint{225, 255, 255};
inline const QColor panel{206, 225, 220};  // progress panel
inline const QColor page{244, 248, 246};   // main window body
inline const QColor card{255, 255, 255};
inline const QColor line{214, 228, 221};   // borders of cards and panels
inline const QColor soft{236, 243, 240};   // inactive tabs, list header
inline const QColor mint{226, 244, 234};   // primary button face, icon discs
inline const QColor muted{160, 176, 169};  // grey glyphs
inline const QColor warn{242, 146, 58};
inline const QColor error{214, 69, 65};
}  // namespace colour

// ---- The table -----------------------------------------------------------
// A painter gets a painter on a transparent (PNG) or white (BMP, JPEG) image
// of the item's size.
using Painter = std::function<void(QPainter&, const QSize&)>;
// An animation painter draws frame `index` of `count`.
using FramePainter = std::function<void(QPainter&, const QSize&, int index, int count)>;

struct Still {
  QString name;  // relative to the image folder, "/" separated
  QSize size;
  Painter paint;
};

struct Animation {
  QString name;
  QSize size;
  int frames;
  int delay_cs;  // per frame, in 1/100 s
  QColor matte;  // colour the soft edges are blended with (the backdrop)
  FramePainter paint;
};

std::vector<Still> still_table();
std::vector<Animation> animation_table();

// ---- Button strips (four frames side by side) ----------------------------
// State: 0 normal, 1 mouse over, 2 pressed, 3 disabled.
using StatePainter = std::function<void(QPainter&, const QRectF&, int state)>;
inline QSize strip(int frame_width, int height) { return {frame_width * 4, height}; }
Painter four_frames(StatePainter frame);

// Captioned faces. Secondary: white; Primary: mint with an accent foot;
// Toggle: white, its pressed frame is the "on" look (current display mode).
// Tab: a top-rounded tab whose disabled frame is the selected tab.
enum class Face { Secondary, Primary, Toggle, Tab };
Painter face_strip(Face face);

using Glyph = void (*)(QPainter&, const QRectF& box, const QColor& ink);
// White glyph on the dark title band; danger = red hover (close).
Painter title_button(Glyph glyph, bool danger = false);
// Green glyph on a white face (paging buttons).
Painter light_button(Glyph glyph);
// The little close cross of the search tab.
Painter tab_close_button();

// ---- Glyphs (line drawings in one ink) ----------------------------------
void glyph_close(QPainter& p, const QRectF& box, const QColor& ink);
void glyph_minimise(QPainter& p, const QRectF& box, const QColor& ink);
void glyph_menu(QPainter& p, const QRectF& box, const QColor& ink);
void glyph_history(QPainter& p, const QRectF& box, const QColor& ink);
void glyph_previous(QPainter& p, const QRectF& box, const QColor& ink);
void glyph_next(QPainter& p, const QRectF& box, const QColor& ink);
void glyph_go(QPainter& p, const QRectF& box, const QColor& ink);
void glyph_magnifier(QPainter& p, const QRectF& box, const QColor& ink);
void glyph_picture(QPainter& p, const QRectF& box, const QColor& ink);
void glyph_note(QPainter& p, const QRectF& box, const QColor& ink);
void glyph_document(QPainter& p, const QRectF& box, const QColor& ink);
void glyph_film(QPainter& p, const QRectF& box, const QColor& ink);
void glyph_envelope(QPainter& p, const QRectF& box, const QColor& ink);
void glyph_box(QPainter& p, const QRectF& box, const QColor& ink);
void glyph_grid(QPainter& p, const QRectF& box, const QColor& ink);

// ---- Icons (full colour) ------------------------------------------------
void icon_emblem(QPainter& p, const QRectF& box);
void icon_disk(QPainter& p, const QRectF& box, bool system_drive);
void icon_desktop(QPainter& p, const QRectF& box);
void icon_libraries(QPainter& p, const QRectF& box);
void icon_menu_home(QPainter& p, const QRectF& box);
void icon_menu_help(QPainter& p, const QRectF& box);
void icon_menu_about(QPainter& p, const QRectF& box);
void icon_warning(QPainter& p, const QRectF& box);
void icon_error(QPainter& p, const QRectF& box);
void icon_finished(QPainter& p, const QRectF& box);
void icon_completed(QPainter& p, const QRectF& box);
void icon_kind(QPainter& p, const QRectF& box, Glyph glyph);  // disc + glyph
void icon_not_available(QPainter& p, const QRectF& box);
void icon_no_preview(QPainter& p, const QRectF& box);
// Check boxes: state 0 none, 1 all, 2 some. Radio: on or off.
void check_box(QPainter& p, const QRectF& box, int state);
void radio_mark(QPainter& p, const QRectF& box, bool on);
void logo(QPainter& p, const QRectF& box);

// ---- Backgrounds ---------------------------------------------------------
// A dialog: white body, dark title band of kBandHeight with an accent line,
// a dark one-pixel border; the emblem at the band's left unless told not to.
inline constexpr int kBandHeight = 40;
void dialog_frame(QPainter& p, const QSize& size, bool emblem = true);
void main_window(QPainter& p, const QSize& size);
void selection_page(QPainter& p, const QSize& size);
void step_header(QPainter& p, const QSize& size, int current_step);
void type_page(QPainter& p, const QSize& size);
void location_page(QPainter& p, const QSize& size);
void results_page(QPainter& p, const QSize& size);
void progress_panel(QPainter& p, const QSize& size);
void tile(QPainter& p, const QSize& size, bool selected);
void bar(QPainter& p, const QSize& size, const QColor& fill, const QColor& border);
void search_tab(QPainter& p, const QSize& size, bool active);
void about_box(QPainter& p, const QSize& size);
void question_box(QPainter& p, const QSize& size);
void report_box(QPainter& p, const QSize& size);
void preview_dialog(QPainter& p, const QSize& size);
void preview_pane(QPainter& p, const QSize& size);
void list_header(QPainter& p, const QSize& size);
void list_split(QPainter& p, const QSize& size);

// ---- Animations ----------------------------------------------------------
void search_animation(QPainter& p, const QSize& size, int index, int count);
void spinner_animation(QPainter& p, const QSize& size, int index, int count);

// Writes an animated, endlessly looping GIF (our own LZW encoder): pixels
// with alpha below one half become transparent, the rest are blended over
// `matte` and mapped to one shared palette of at most 255 colours.
bool write_gif(const QString& path, const std::vector<QImage>& frames, int delay_cs, const QColor& matte);

// ---- Small drawing helpers shared by the painters -------------------------
QPen round_pen(const QColor& ink, qreal width);
QRectF centred(const QRectF& outer, qreal width, qreal height);

}  // namespace art
