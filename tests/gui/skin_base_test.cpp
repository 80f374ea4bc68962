// The skinned dialog and button: frames taken from a strip, the window sized
// by its background, the drag band, Escape in a child page, round corners.
#include "CImageButton.h"
#include "CImageDialog.h"
#include "gui_harness.h"
#include "window_render.h"

#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QtTest>

namespace {

// Entry n is the fill of frame n in the test strip, so the colour of one drawn pixel tells which
// frame the button picked.
const QColor kQuarterColours[4] = {QColor(200, 0, 0), QColor(0, 200, 0), QColor(0, 0, 200), QColor(90, 90, 90)};

// A 400 x 20 strip whose four frames each have a colour of their own.
QString write_strip(const QString& folder, const QString& name) {
    QImage strip(400, 20, QImage::Format_ARGB32);
    QPainter painter(&strip);
    // Frame n covers columns n * 100 to n * 100 + 99, so frame 3 fills 300 to 399.
    for (int frame = 0; frame < 4; ++frame) painter.fillRect(frame * 100, 0, 100, 20, kQuarterColours[frame]);
    painter.end();
    const QString path = folder + "/" + name;
    strip.save(path);
    return path;
}

QString write_background(const QString& folder, const QString& name, QSize size, QColor colour) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    const QString path = folder + "/" + name;
    image.save(path);
    return path;
}

// Renders the widget afresh on each call, so a state change between two calls shows in the second.
QColor pixel(QWidget* widget, int x, int y) { return skin::render_window(widget).pixelColor(x, y); }

// A left-button drag from one point of the widget to another.
void drag(QWidget* widget, QPoint from, QPoint to) {
    QTest::mousePress(widget, Qt::LeftButton, {}, from);
    // The move names no button of its own but reports the left one as held, which is how Qt
    // describes a drag. Its global point is worked out before the event is sent, while the widget
    // is still where the press found it.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), widget->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                     {});
    QCoreApplication::sendEvent(widget, &move);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, to);
}

class KeyRecorder : public QWidget {
public:
    int escapes = 0;

protected:
    // Adds 1 for Escape and 0 for another key. The base class is not called, so the key stops
    // here.
    void keyPressEvent(QKeyEvent* event) override { escapes += event->key() == Qt::Key_Escape; }
};

}  // namespace

class SkinBaseTest : public QObject {
    Q_OBJECT
private slots:
    void frame_follows_state_data();
    void frame_follows_state();
    void strip_gives_button_size_and_drawn_frame();
    void missing_strip_is_reported();
    void background_sizes_window_and_keeps_it_on_failure();
    void drag_band_moves_only_top_level_windows();
    void escape_in_child_page_goes_to_parent();
    void round_corners_cut_the_window();
};

// Qt Test pairs this with frame_follows_state by the _data suffix and runs that test once per row.
void SkinBaseTest::frame_follows_state_data() {
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("pressed");
    QTest::addColumn<bool>("hovered");
    QTest::addColumn<int>("frame");
    QTest::newRow("normal") << true << false << false << int(CImageButton::kNormal);
    QTest::newRow("hover") << true << false << true << int(CImageButton::kHover);
    QTest::newRow("pressed on it") << true << true << true << int(CImageButton::kPressed);
    // The button is still held, but with the pointer off it the normal frame returns; pressed
    // needs both flags.
    QTest::newRow("pressed, pointer moved off") << true << true << false << int(CImageButton::kNormal);
    QTest::newRow("disabled wins") << false << true << true << int(CImageButton::kDisabled);
}

void SkinBaseTest::frame_follows_state() {
    QFETCH(bool, enabled);
    QFETCH(bool, pressed);
    QFETCH(bool, hovered);
    QFETCH(int, frame);
    QCOMPARE(int(CImageButton::frame_for(enabled, pressed, hovered)), frame);
}

void SkinBaseTest::strip_gives_button_size_and_drawn_frame() {
    QTemporaryDir dir;
    CImageButton button;
    QVERIFY(button.load_image(write_strip(dir.path(), "btn.png")));
    QCOMPARE(button.size(), QSize(100, 20));
    // Four frames in 400 pixels are 100 wide each, so the disabled one, the last, starts at x =
    // 300.
    QCOMPARE(CImageButton::frame_rect(400, 20, CImageButton::kDisabled), QRect(300, 0, 100, 20));
    QCOMPARE(pixel(&button, 50, 10), kQuarterColours[0]);
    button.setEnabled(false);
    // Columns 0 and 99 are the frame's outer edges; a source offset wrong by one pixel would bring
    // in a neighbour's colour or a gap.
    QCOMPARE(pixel(&button, 0, 10), kQuarterColours[3]);
    QCOMPARE(pixel(&button, 99, 10), kQuarterColours[3]);
}

void SkinBaseTest::missing_strip_is_reported() {
    CImageButton button;
    const QSize before = button.size();
    QVERIFY(!button.load_image("/nonexistent/btn.png"));
    QVERIFY(!button.has_image());
    QCOMPARE(button.size(), before);

    QTemporaryDir dir;
    CImageDialog dialog;
    dialog.set_image_folder(dir.path());
    // The dialog is the parent and deletes the button.
    auto* placed = new CImageButton(&dialog);
    QVERIFY(!dialog.load_button(placed, "missing.png", 10, 10, "OK"));
    write_strip(dir.path(), "ok.png");
    QVERIFY(dialog.load_button(placed, "ok.png", 30, 40, "OK"));
    QCOMPARE(placed->pos(), QPoint(30, 40));
    QCOMPARE(placed->text(), QString("OK"));
    // Two calls for the same button, one failed and one successful, leave a single entry.
    QCOMPARE(int(dialog.buttons().size()), 1);
}

void SkinBaseTest::background_sizes_window_and_keeps_it_on_failure() {
    QTemporaryDir dir;
    write_background(dir.path(), "bg.png", QSize(300, 120), QColor(10, 120, 60));
    CImageDialog dialog;
    dialog.set_image_folder(dir.path());
    // Moved before loading, so a load that also reset the position would be noticed.
    dialog.move(40, 50);
    QVERIFY(dialog.load_background("bg.png"));
    QCOMPARE(dialog.size(), QSize(300, 120));
    QCOMPARE(dialog.pos(), QPoint(40, 50));
    QVERIFY(!dialog.load_background("missing.png"));
    QCOMPARE(dialog.size(), QSize(300, 120));

    // Where the image does not reach, the background colour shows.
    dialog.set_background_colour(QColor(250, 240, 230));
    // The window is now 20 wider and 10 taller than the image, so (310, 125) lies beyond both of
    // its edges while (10, 10) is inside.
    dialog.resize(320, 130);
    QCOMPARE(pixel(&dialog, 10, 10), QColor(10, 120, 60));
    QCOMPARE(pixel(&dialog, 310, 125), QColor(250, 240, 230));
}

void SkinBaseTest::drag_band_moves_only_top_level_windows() {
    QTemporaryDir dir;
    write_background(dir.path(), "bg.png", QSize(300, 120), Qt::white);
    CImageDialog window;
    window.set_image_folder(dir.path());
    window.load_background("bg.png");
    window.move(100, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Read back instead of assuming (100, 100), since the window system may place the window
    // elsewhere.
    const QPoint start = window.pos();
    drag(&window, QPoint(50, 10), QPoint(80, 30));
    // The window follows the pointer: (80, 30) minus (50, 10) is (30, 20).
    QCOMPARE(window.pos(), start + QPoint(30, 20));

    // Below the band nothing moves.
    const QPoint settled = window.pos();
    drag(&window, QPoint(50, 60), QPoint(90, 90));
    QCOMPARE(window.pos(), settled);

    // A page inside it is not dragged by its own band.
    CImageDialog page(&window, CImageDialog::kChildPage);
    page.setGeometry(0, 40, 200, 60);
    page.show();
    const QPoint page_start = page.pos();
    drag(&page, QPoint(20, 5), QPoint(60, 25));
    QCOMPARE(page.pos(), page_start);
    // The page's drag must not be passed on to the window around it either.
    QCOMPARE(window.pos(), settled);
}

void SkinBaseTest::escape_in_child_page_goes_to_parent() {
    KeyRecorder parent;
    CImageDialog page(&parent, CImageDialog::kChildPage);
    parent.show();
    page.show();
    // The key is sent to the page, yet the parent must count it exactly once and the page must
    // stay open.
    QTest::keyClick(&page, Qt::Key_Escape);
    QCOMPARE(parent.escapes, 1);
    QVERIFY(page.isVisible());

    // A window of its own closes on Escape as a dialog does.
    CImageDialog window;
    window.show();
    QTest::keyClick(&window, Qt::Key_Escape);
    QVERIFY(!window.isVisible());
}

void SkinBaseTest::round_corners_cut_the_window() {
    CImageDialog dialog;
    dialog.resize(200, 100);
    dialog.show();
    dialog.set_round_corners(12);
    // With a radius of 12 the corner pixel falls outside the arc, while the middle of the top edge
    // stays in the mask.
    QVERIFY(!dialog.mask().contains(QPoint(0, 0)));
    QVERIFY(dialog.mask().contains(QPoint(100, 50)));
    QVERIFY(dialog.mask().contains(QPoint(100, 0)));
    dialog.resize(300, 100);
    // x = 250 was outside the old 200-pixel width, so this holds only if the resize rebuilt the
    // mask.
    QVERIFY(dialog.mask().contains(QPoint(250, 50)));
    dialog.set_round_corners(0);
    // In Qt an empty mask means that none is set, so the window is a full rectangle again.
    QVERIFY(dialog.mask().isEmpty());
}

// Supplies main() with an application object. The moc include after it is needed because the
// Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(SkinBaseTest)
#include "skin_base_test.moc"
