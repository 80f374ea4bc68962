// The preview's pieces on the offscreen platform: text decoding by byte-order
// mark, the hex view's row layout, its selection by mouse and keyboard, what
// Copy puts on the clipboard, and large and empty buffers.
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QtTest>

#include "CHexEditBase.h"
#include "preview_text.h"

namespace {

using Column = CHexEditBase::Column;

// The start of a JPEG file: "JFIF" is bytes 6..9.
const QByteArray kJpegStart("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x01\x00\x48\x00\x48\x00\x00\xFF\xDB", 22);

// A hex view of the data, shown so that it gets mouse and key events.
struct ShownView {
    CHexEditBase view;
    // Showing and activating the window matters for the tests that rely on focus; the size is
    // fixed so that the layout does not depend on a default.
    explicit ShownView(const QByteArray& data) {
        view.resize(720, 240);
        view.set_data(data);
        view.show();
        view.activateWindow();
    }
    // Mouse, wheel and context menu events go to the viewport, as in any Qt scroll area, while the
    // tests send key events to the view itself.
    QWidget* viewport() { return view.viewport(); }
    QPoint centre(qint64 byte, Column column) const { return view.cell_rect(byte, column).center(); }
};

// The move event is built by hand so that it reports the left button as held. There is a single
// move from start to end, so the view has to select the whole range from one jump.
void drag(QWidget* viewport, QPoint from, QPoint to) {
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, to, viewport->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
}

QString clipboard_text() { return QGuiApplication::clipboard()->text(); }
// The raw bytes travel beside the text under the view's own MIME type; a clipboard without that
// type gives an empty array.
QByteArray clipboard_bytes() {
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    return mime != nullptr ? mime->data(CHexEditBase::kBinaryMimeType) : QByteArray();
}

// Counts exact matches only, so the blended edge pixels of smoothed text count for neither the
// background nor the highlight. Alpha is ignored, because rgb() reports it as opaque.
int pixels_of_colour(const QImage& image, QColor colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) count += image.pixelColor(x, y).rgb() == colour.rgb();
    return count;
}

}  // namespace

class PreviewViewTest : public QObject {
    Q_OBJECT
private slots:
    void text_is_decoded_by_its_mark_or_as_8_bit();
    void address_width_follows_the_buffer_length();
    void a_row_shows_address_hex_and_characters();
    void copy_gives_the_text_of_the_selected_column_and_the_bytes();
    void context_menu_copies_and_never_pastes();
    void shift_and_movement_keys_extend_the_selection();
    void a_large_buffer_scrolls_to_its_end();
    void empty_buffer_paints_nothing_and_a_selection_is_highlighted();
    void a_new_font_changes_the_cells();
};

void PreviewViewTest::text_is_decoded_by_its_mark_or_as_8_bit() {
    // A mark decides the encoding: FF FE E5 65 is read low byte first as U+65E5, and FE FF 65 E5
    // gives the same character. Without a mark, valid UTF-8 is taken as such, even when its last
    // character is cut short; otherwise each byte becomes one character, so FC gives ü. NULs
    // become middle dots in both kinds of text.
    const struct {
        const char* name;
        QByteArray bytes;
        QString expected;
    } cases[] = {
        {"UTF-8 mark",
         QByteArray("\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F"
                    "e"),
         QString::fromUtf8("Grüße")},
        {"only the first mark is dropped", QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFx"),
         QChar(0xFEFF) + QStringLiteral("x")},
        {"UTF-16 LE mark", QByteArray("\xFF\xFE\xE5\x65\x2C\x67", 6), QString::fromUtf8("日本")},
        {"UTF-16 BE mark", QByteArray("\xFE\xFF\x65\xE5\x67\x2C", 6), QString::fromUtf8("日本")},
        {"UTF-16 odd last byte", QByteArray("\xFF\xFE\x41\x00\x42", 5), QStringLiteral("A")},
        {"UTF-16 mark alone", QByteArray("\xFE\xFF"), QString()},
        {"no mark, valid UTF-8",
         QByteArray("Gr\xC3\xBC\xC3\x9F"
                    "e"),
         QString::fromUtf8("Grüße")},
        {"no mark, character cut at the end", QByteArray("ab\xE6\x97"), QStringLiteral("ab")},
        {"no mark, invalid UTF-8",
         QByteArray("Gr\xFC\xDF"
                    "e"),
         QString::fromUtf8("Grüße")},
        {"no mark, a lone FF", QByteArray("\xFF"), QString::fromUtf8("ÿ")},
        {"NUL in 8-bit text", QByteArray("a\0b\0", 4), QString::fromUtf8("a·b·")},
        {"NUL in UTF-16", QByteArray("\xFE\xFF\x00\x00\x00\x41", 6), QString::fromUtf8("·A")},
        {"empty", QByteArray(), QString()},
    };
    for (const auto& c : cases) QVERIFY2(decode_preview_text(c.bytes) == c.expected, c.name);

    // The most the preview passes: NULs do not end the text, and the time is
    // linear (a quadratic pass would not finish within the test's timeout).
    const QString large = decode_preview_text(QByteArray(8 << 20, '\0'));
    // One character for each of the 8,388,608 bytes, and each of them a middle dot.
    QCOMPARE(large.size(), 8 << 20);
    QCOMPARE(large.count(u'·'), 8 << 20);
}

void PreviewViewTest::address_width_follows_the_buffer_length() {
    // The width is that of the last address, length - 1, and at least four digits: 0x10000 bytes
    // end at FFFF and need four, one byte more ends at 10000 and needs five. The shift is done in
    // qint64 because 1 << 36 does not fit an int.
    const struct {
        qint64 length;
        int digits;
    } cases[] = {{0, 4},       {1, 4},         {0x10000, 4},   {0x10001, 5},
                 {0x12345, 5}, {0x1000000, 6}, {0x1000001, 7}, {qint64(1) << 36, 9}};
    for (const auto& c : cases)
        QVERIFY2(hex_address_digits(c.length) == c.digits, qPrintable(QString::number(c.length, 16)));
}

void PreviewViewTest::a_row_shows_address_hex_and_characters() {
    // The length is given because the data holds a NUL, and the literal is split so that \xFF does
    // not take in the hex digits of "ABCD". The 19 bytes make one full row of 16 and one of 3.
    const QByteArray data(
        "Hello\x00\x1F\x20\x7E\x7F\x80\xFF"
        "ABCD\x0AJF",
        19);
    // Bytes 20 to 7E show as themselves and the others as dots. The characters start after the
    // address, two spaces, 23 columns for eight bytes, two spaces, 23 more and two spaces: column
    // 56 with four digits, and 57 with the five digits of the short row below.
    QCOMPARE(hex_row_text(data, 0, 4),
             QStringLiteral("0000  48 65 6C 6C 6F 00 1F 20  7E 7F 80 FF 41 42 43 44  Hello.. ~...ABCD"));
    // A short last row keeps its characters in their column.
    QCOMPARE(hex_row_text(data, 1, 5), QStringLiteral("00010  0A 4A 46").leftJustified(57) + QStringLiteral(".JF"));
    // Row 2 would start at byte 32, past the 19 bytes; a row outside the data gives an empty
    // string, not a bare address.
    QCOMPARE(hex_row_text(data, 2, 4), QString());
    QCOMPARE(hex_row_text(data, -1, 4), QString());
}

void PreviewViewTest::copy_gives_the_text_of_the_selected_column_and_the_bytes() {
    ShownView shown(kJpegStart);
    CHexEditBase& view = shown.view;
    QVERIFY(QTest::qWaitForWindowActive(&view));
    // Both ends of a drag are included, so cells 6 to 9 select four bytes.
    drag(shown.viewport(), shown.centre(6, Column::kHex), shown.centre(9, Column::kHex));
    QVERIFY(view.hasFocus());
    QCOMPARE(view.selected_bytes(), QByteArray("JFIF"));
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard_text(), QStringLiteral("4A 46 49 46"));
    QCOMPARE(clipboard_bytes(), QByteArray("JFIF"));

    // Backwards across a row end, in the characters; a drag that leaves the
    // column still selects in the column it began in.
    drag(shown.viewport(), shown.centre(17, Column::kChars), shown.centre(4, Column::kHex));
    QCOMPARE(view.selection_column(), Column::kChars);
    // The pointer ends left of the characters in the row of byte 4, so the selection stops at that
    // row's first byte: 0 to 17, which is 18 bytes. Ending on the character cell of byte 4 selects
    // 4 to 17, which is 14.
    QCOMPARE(view.selected_bytes(), kJpegStart.left(18));
    drag(shown.viewport(), shown.centre(17, Column::kChars), shown.centre(4, Column::kChars));
    QCOMPARE(view.selected_bytes(), kJpegStart.mid(4, 14));
    view.copy();
    // Characters are copied without separators, and the row end between bytes 15 and 16 adds no
    // line break.
    QCOMPARE(clipboard_text(), QStringLiteral("..JFIF.....H.H"));
    QCOMPARE(clipboard_bytes(), kJpegStart.mid(4, 14));

    // Without a selection the clipboard is left alone.
    view.select(3, 0);
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard_text(), QStringLiteral("kept"));
}

void PreviewViewTest::context_menu_copies_and_never_pastes() {
    ShownView shown(kJpegStart);
    shown.view.select(6, 4);
    // Emptied so that the copied text and bytes checked below cannot be left over from an earlier
    // test.
    QGuiApplication::clipboard()->clear();
    QStringList enabled;
    // Queued before the request is sent, because the open menu holds up this function; the timer
    // fires while the menu is up and must close it to let the test go on. If no menu opens, the
    // list stays empty and the comparison fails.
    QTimer::singleShot(0, &shown.view, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) return;
        for (QAction* action : menu->actions()) enabled << action->text() + (action->isEnabled() ? "+" : "-");
        for (QAction* action : menu->actions())
            if (action->text() == "Copy") action->trigger();
        menu->close();
    });
    const QPoint inside = shown.centre(6, Column::kHex);
    QContextMenuEvent request(QContextMenuEvent::Mouse, inside, shown.viewport()->mapToGlobal(inside));
    QApplication::sendEvent(shown.viewport(), &request);
    QCOMPARE(enabled, (QStringList{"Copy+", "Paste-"}));
    QCOMPARE(clipboard_text(), QStringLiteral("4A 46 49 46"));
    QCOMPARE(clipboard_bytes(), QByteArray("JFIF"));
}

void PreviewViewTest::shift_and_movement_keys_extend_the_selection() {
    // 40 bytes: the last row holds 8.
    QByteArray data(40, '\0');
    // Each byte holds its own offset, so comparing the selected bytes also checks where the
    // selection starts.
    for (int i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i);
    ShownView shown(data);
    CHexEditBase& view = shown.view;
    view.setFocus();

    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    const Qt::KeyboardModifiers ctrl_shift = Qt::ControlModifier | Qt::ShiftModifier;
    // The steps build on each other, so their order matters. Selections include both the anchor
    // and the caret: Shift+Right from 0 selects bytes 0 and 1, length 2. Shift+Up from 19 goes to
    // 3 and selects 3 to 19, 17 bytes. Down from 31 would be 47 and stops at 39. Page Up from 33
    // lands on 1, the same column in the first row.
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        qint64 caret;
        qint64 start;  // of the selection; -1 for none
        qint64 length;
    } steps[] = {
        {Qt::Key_Right, shift, 1, 0, 2},      {Qt::Key_Right, shift, 2, 0, 3},
        {Qt::Key_Down, shift, 18, 0, 19},     {Qt::Key_Right, {}, 19, -1, 0},
        {Qt::Key_Up, shift, 3, 3, 17},  // grows from where it began
        {Qt::Key_Home, ctrl_shift, 0, 0, 20}, {Qt::Key_End, {}, 15, -1, 0},
        {Qt::Key_Up, {}, 15, -1, 0},                                          // the first row stays
        {Qt::Key_Down, {}, 31, -1, 0},        {Qt::Key_Down, {}, 39, -1, 0},  // stops at the last byte
        {Qt::Key_Home, shift, 32, 32, 8},     {Qt::Key_Right, {}, 33, -1, 0},
        {Qt::Key_PageUp, {}, 1, -1, 0},  // keeps the column
        {Qt::Key_End, ctrl_shift, 39, 1, 39},
    };
    for (const auto& step : steps) {
        QTest::keyClick(&view, step.key, step.modifiers);
        const QByteArray where = QByteArray::number(view.caret()) + " after key " + QByteArray::number(step.key, 16);
        QVERIFY2(view.caret() == step.caret, where);
        QVERIFY2(view.selection_length() == step.length, where);
        if (step.start >= 0) QVERIFY2(view.selected_bytes() == data.mid(step.start, step.length), where);
    }
}

void PreviewViewTest::a_large_buffer_scrolls_to_its_end() {
    const QByteArray data(8 << 20, 'x');
    ShownView shown(data);
    CHexEditBase& view = shown.view;
    QScrollBar* rows = view.verticalScrollBar();
    // The last address is 7FFFFF, hence six digits.
    QCOMPARE(view.address_digits(), 6);
    QVERIFY(!view.grab().isNull());

    QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(view.caret(), qint64(data.size() - 1));
    QCOMPARE(view.selection_length(), qint64(data.size()));
    QCOMPARE(rows->value(), rows->maximum());
    // The scroll bar counts in rows, not pixels, so its value is the number of the top row.
    QCOMPARE(view.top_row(), qint64(rows->maximum()));
    QVERIFY(!view.cell_rect(data.size() - 1, Column::kHex).isEmpty());
    QVERIFY(!view.grab().isNull());

    // The scroll bar and the wheel move the rows.
    rows->setValue(1000);
    QCOMPARE(view.top_row(), qint64(1000));
    const QPoint inside = view.viewport()->rect().center();
    // An angle delta of 120 is one notch of a common wheel, and a negative one scrolls down; the
    // rows moved per notch follow the application's setting.
    QWheelEvent notch_down(inside, view.viewport()->mapToGlobal(inside), {}, QPoint(0, -120), Qt::NoButton,
                           Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &notch_down);
    QCOMPARE(view.top_row(), qint64(1000 + QApplication::wheelScrollLines()));

    QTest::keyClick(&view, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(view.top_row(), qint64(0));
    QCOMPARE(rows->value(), 0);
}

void PreviewViewTest::empty_buffer_paints_nothing_and_a_selection_is_highlighted() {
    // Braces are needed here: with parentheses the line would declare a function instead of a
    // view.
    ShownView shown{QByteArray()};
    CHexEditBase& view = shown.view;
    const QColor base = view.palette().color(QPalette::Base);
    const QColor highlight = view.palette().color(QPalette::Highlight);
    for (const Qt::Key key : {Qt::Key_End, Qt::Key_Down, Qt::Key_C})
        QTest::keyClick(&view, key, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::mouseClick(shown.viewport(), Qt::LeftButton, {}, QPoint(40, 5));
    view.select(0, 10);
    QVERIFY(view.selected_bytes().isEmpty());
    QImage empty = view.viewport()->grab().toImage();
    // Every pixel has the background colour, so neither an address nor a caret is drawn for an
    // empty buffer.
    QCOMPARE(pixels_of_colour(empty, base), empty.width() * empty.height());

    view.set_data(kJpegStart);
    const QImage unselected = view.viewport()->grab().toImage();
    QVERIFY(pixels_of_colour(unselected, base) < unselected.width() * unselected.height());
    // No highlight before the selection is made, so the highlighted pixels found afterwards come
    // from it.
    QCOMPARE(pixels_of_colour(unselected, highlight), 0);
    view.select(16, 4);
    QVERIFY(pixels_of_colour(view.viewport()->grab().toImage(), highlight) > 0);
}

void PreviewViewTest::a_new_font_changes_the_cells() {
    ShownView shown(kJpegStart);
    CHexEditBase& view = shown.view;
    // Byte 15 is the last of its row, so its character cell lies furthest right and moves with any
    // change of the cell width.
    const QRect before = view.cell_rect(15, Column::kChars);
    QFont larger = view.font();
    // QFontInfo gives the size really in use; QFont::pointSizeF() is -1 for a font whose size was
    // set in pixels.
    larger.setPointSizeF(QFontInfo(view.font()).pointSizeF() * 2);
    view.setFont(larger);
    const QRect after = view.cell_rect(15, Column::kChars);
    QVERIFY(after.height() > before.height());
    QVERIFY(after.left() > before.left());
    // Clicks land on the cells of the new font.
    QTest::mouseClick(shown.viewport(), Qt::LeftButton, {}, after.center());
    QCOMPARE(view.caret(), qint64(15));
}

QTEST_MAIN(PreviewViewTest)
#include "preview_view_test.moc"
