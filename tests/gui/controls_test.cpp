// Tests of the skinned controls: tick rules of the check-box tree, sorting
// and the header box of the file list, the PNG progress bar, link labels,
// the image check box, the image menu and the search tab.

#include "CCheckBoxEx.h"
#include "CHeaderCtrlEx.h"
#include "CImageButton.h"
#include "CImageMenu.h"
#include "CListCtrlEx.h"
#include "CPNGSlider.h"
#include "CPageCtrl.h"
#include "CStaticLink.h"
#include "CTreeCtrlEx.h"
#include "gui_harness.h"
#include "program_folder.h"
#include "window_message.h"

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>
#include <vector>

namespace {

using Receiver = gui_test::MessageRecorder;

// An image of the given size in vertical bands of the given colours.
QImage bands(QSize size, const std::vector<QColor>& colours) {
    // Format_ARGB32 memory starts out undefined, so the bands have to cover every pixel. They do
    // so when the width divides evenly by the number of colours, as it does for each picture made
    // here.
    QImage image(size, QImage::Format_ARGB32);
    // Integer division: 200 pixels and four colours give bands 50 wide, changing colour at x = 50,
    // 100 and 150. The colour list must not be empty, since its size is the divisor.
    const int band = size.width() / static_cast<int>(colours.size());
    QPainter painter(&image);
    for (size_t i = 0; i < colours.size(); ++i)
        painter.fillRect(QRect(band * static_cast<int>(i), 0, band, size.height()), colours[i]);
    return image;
}

// Differs from the four fill colours, so one pixel shows whether the fill reaches that point.
const QColor kTrack(128, 128, 128);
// In the 200 pixel fill picture, red covers x 0 to 49, green 50 to 99, blue 100 to 149 and yellow
// 150 to 199. The colour found at a given x therefore tells which part of the picture was drawn
// there.
const std::vector<QColor> kFillQuarters{Qt::red, Qt::green, Qt::blue, Qt::yellow};

// Finds a point of the item's row where the tree reports its check box.
QPoint check_box_point(CTreeCtrlEx& tree, QTreeWidgetItem* item) {
    // An item inside a collapsed folder has an empty rectangle. The loop then does not run and the
    // result is (-1, -1), so callers lay out and expand the tree first.
    const QRect row = tree.visualItemRect(item);
    for (int x = row.left(); x < row.right(); ++x) {
        const QPoint point(x, row.center().y());
        // Scanning from the left returns the left edge of the box, not its middle. A caller that
        // reads a pixel of the box has to step inwards from this point.
        if (tree.hit_check_box(point)) return point;
    }
    return {-1, -1};
}

// Reads top-level rows from top to bottom as they stand now, so after a sort the result is the
// sorted order.
QStringList column_texts(const QTreeWidget& list, int column) {
    QStringList texts;
    for (int i = 0; i < list.topLevelItemCount(); ++i) texts << list.topLevelItem(i)->text(column);
    return texts;
}

void click_header(CListCtrlEx& list, int x) {
    // Item views take mouse events on their viewport, so the click goes there and x is counted
    // from the viewport's left edge.
    QTest::mouseClick(list.header_ex()->viewport(), Qt::LeftButton, {}, QPoint(x, list.header_ex()->height() / 2));
}

}  // namespace

// Qt Test runs the private slots as tests in the order declared, with initTestCase before and
// cleanupTestCase after them. The tests build their own widgets and share just the picture folder,
// so none relies on state left by another.
class ControlsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void tree_tick_rules();
    void tree_click_and_space_tick_and_notify();
    void tree_any_ticked();
    void tree_state_images_replace_check_box();
    // Supplies the rows for size_comparison; Qt Test pairs the two by the _data suffix, so they
    // must be renamed together.
    void size_comparison_data();
    void size_comparison();
    void list_sorts_by_header_clicks();
    void list_sort_is_stable();
    void list_first_selected_row_and_row_height();
    void header_check_box_toggles_and_notifies();
    void slider_fill_width_rule();
    void slider_draws_part_of_fill();
    void link_opens_target_or_own_text();
    void check_box_click_toggles_and_notifies();
    void menu_items_drawn_in_their_bands();
    void page_posts_selected_and_closed();

private:
    // Kept out of the slots section, or Qt Test would look at it as a test.
    void write_image(const QString& name, const QImage& image);

    // Deletes the folder and its pictures when the test object is destroyed, which is after
    // cleanupTestCase.
    QTemporaryDir folder_;
};

void ControlsTest::write_image(const QString& name, const QImage& image) {
    // QVERIFY returns from this helper alone. A failed save is recorded, but initTestCase goes on
    // to its next line.
    QVERIFY(image.save(folder_.filePath("image/" + name)));
}

void ControlsTest::initTestCase() {
    QVERIFY(folder_.isValid());
    // QImage::save does not create directories, so this one must exist before the first
    // write_image call.
    QVERIFY(QDir(folder_.path()).mkpath("image"));
    // The tests load these pictures through skin::image_folder(), so the program folder has to be
    // set before a control asks for one.
    skin::set_program_folder(folder_.path() + "/");
    // The track is 100 pixels wider than the fill. Columns 200 to 299 stay bare even at full
    // position, which leaves room to look for the percentage text.
    write_image("track.png", bands({300, 20}, {kTrack}));
    write_image("fill.png", bands({200, 20}, kFillQuarters));
    write_image("box0.png", bands({13, 13}, {Qt::white}));
    write_image("box1.png", bands({13, 13}, {Qt::black}));
    write_image("box2.png", bands({13, 13}, {Qt::gray}));
    write_image("tab_on.png", bands({120, 24}, {Qt::white}));
    write_image("tab_off.png", bands({120, 24}, {Qt::lightGray}));
    write_image("btn_Search_Close.png", bands({48, 12}, {Qt::red, Qt::green, Qt::blue, Qt::gray}));
    write_image("icon.png", bands({16, 16}, {Qt::magenta}));
}

void ControlsTest::cleanupTestCase() { skin::set_program_folder(QString()); }

void ControlsTest::tree_tick_rules() {
    CTreeCtrlEx tree;
    QTreeWidgetItem* root = tree.add_item(nullptr, "root");
    QTreeWidgetItem* a = tree.add_item(root, "a");
    QTreeWidgetItem* a1 = tree.add_item(a, "a1");
    QTreeWidgetItem* a2 = tree.add_item(a, "a2");
    QTreeWidgetItem* b = tree.add_item(root, "b");
    QTreeWidgetItem* b1 = tree.add_item(b, "b1");
    // One mark per item in the order root, a, a1, a2, b, b1. For example "..x..." means that a1
    // alone is ticked.
    auto ticks = [&] {
        QString marks;
        for (QTreeWidgetItem* item : {root, a, a1, a2, b, b1}) marks += CTreeCtrlEx::is_ticked(item) ? 'x' : '.';
        return marks;
    };

    CTreeCtrlEx::apply_tick(a1);  // a2 still unticked: a stays clear
    QCOMPARE(ticks(), QString("..x..."));
    CTreeCtrlEx::apply_tick(a2);  // last child of a; b1 still unticked under root
    QCOMPARE(ticks(), QString(".xxx.."));
    CTreeCtrlEx::apply_tick(b1);  // last unticked leaf: both folders and the root follow
    QCOMPARE(ticks(), QString("xxxxxx"));
    CTreeCtrlEx::apply_tick(a1);  // clearing a leaf clears every ancestor
    QCOMPARE(ticks(), QString("...xxx"));
    // The root was cleared along with a1 just before, so this toggle ticks it, and the next one
    // clears it with everything below.
    CTreeCtrlEx::apply_tick(root);  // the whole subtree takes the new state
    QCOMPARE(ticks(), QString("xxxxxx"));
    CTreeCtrlEx::apply_tick(root);
    QCOMPARE(ticks(), QString("......"));

    // A parent that is ticked while a sibling is not gets cleared when one of
    // its children is ticked.
    CTreeCtrlEx::set_ticked(a, true);
    // set_ticked changes one item and leaves its relatives alone. That allows a state apply_tick
    // does not produce by itself: root and a ticked, with a1, a2, b and b1 clear.
    CTreeCtrlEx::set_ticked(root, true);
    CTreeCtrlEx::apply_tick(a1);
    QCOMPARE(ticks(), QString("..x..."));

    // The state image index and the tick are the same state seen in two ways: writing kUnticked
    // through one must read as not ticked through the other.
    QCOMPARE(CTreeCtrlEx::state_image_index(a1), int(CTreeCtrlEx::kTicked));
    CTreeCtrlEx::set_state_image_index(a1, CTreeCtrlEx::kUnticked);
    QVERIFY(!CTreeCtrlEx::is_ticked(a1));
}

void ControlsTest::tree_click_and_space_tick_and_notify() {
    Receiver window;
    // The tree is a child of the recording window, which receives its messages and deletes it at
    // the end of the test.
    auto* tree = new CTreeCtrlEx(&window);
    tree->resize(300, 200);
    QTreeWidgetItem* folder = tree->add_item(nullptr, "folder");
    QTreeWidgetItem* file = tree->add_item(folder, "file");
    // An item made the plain Qt way is user-checkable; the tree must still
    // toggle it exactly once per click.
    auto* plain = new QTreeWidgetItem(QStringList{"plain"});
    // Setting a check state gives the item Qt's own check box as well. Were both Qt and the tree
    // to toggle it, one click would cancel itself out and leave the item unticked.
    plain->setCheckState(0, Qt::Unchecked);
    folder->addChild(plain);
    // Without this the rows of file and plain have no rectangle, and check_box_point finds
    // nothing.
    tree->expandAll();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const QPoint box = check_box_point(*tree, file);
    QVERIFY(box.x() >= 0);
    QVERIFY(box.x() < tree->visualItemRect(file).left() + 40);  // the indicator, not the whole row
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, box);
    QVERIFY(CTreeCtrlEx::is_ticked(file));
    QVERIFY(!CTreeCtrlEx::is_ticked(folder));  // plain is still unticked
    auto sent = window.of(skin::kTreeCheckClicked);
    QCOMPARE(sent.size(), size_t(1));
    // The message carries the address of the clicked item, which is how a receiver learns what
    // changed.
    QCOMPARE(sent[0].lparam, reinterpret_cast<std::intptr_t>(file));

    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, check_box_point(*tree, plain));
    QVERIFY(CTreeCtrlEx::is_ticked(plain));
    // plain was the last unticked child, so the folder follows. The folder's own change sends no
    // message: the count after the next click is still two.
    QVERIFY(CTreeCtrlEx::is_ticked(folder));

    // A click on the text toggles nothing.
    const QRect row = tree->visualItemRect(file);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(row.right() - 5, row.center().y()));
    QVERIFY(CTreeCtrlEx::is_ticked(file));
    QCOMPARE(window.of(skin::kTreeCheckClicked).size(), size_t(2));

    tree->setCurrentItem(folder);
    // The folder is ticked here, so Space clears it and its children. Several items change, but
    // one message is sent, and it names the folder.
    QTest::keyClick(tree, Qt::Key_Space);
    QVERIFY(!CTreeCtrlEx::is_ticked(folder));
    QVERIFY(!CTreeCtrlEx::is_ticked(file));
    sent = window.of(skin::kTreeCheckClicked);
    QCOMPARE(sent.size(), size_t(3));
    QCOMPARE(sent.back().lparam, reinterpret_cast<std::intptr_t>(folder));
}

void ControlsTest::tree_any_ticked() {
    CTreeCtrlEx tree;
    QVERIFY(!tree.any_ticked());
    QTreeWidgetItem* top = tree.add_item(nullptr, "top");
    tree.add_item(nullptr, "second");
    // Each add_item returns the new item, which becomes the parent of the next, so "3" lies three
    // levels below top.
    QTreeWidgetItem* deep = tree.add_item(tree.add_item(tree.add_item(top, "1"), "2"), "3");
    tree.add_item(top, "sibling");
    QVERIFY(!tree.any_ticked());
    // Ticks the deep item alone. Its ancestors stay clear, so any_ticked has to search below
    // unticked items to find it.
    CTreeCtrlEx::set_ticked(deep, true);
    QVERIFY(tree.any_ticked());
}

void ControlsTest::tree_state_images_replace_check_box() {
    CTreeCtrlEx tree;
    tree.resize(200, 100);
    tree.create_image_list(CTreeCtrlEx::kStateImages, {13, 13});
    // The images get indexes 0, 1 and 2 in this order. An unticked item is expected to show cyan,
    // a ticked one magenta; white, at index 0, should appear for neither.
    for (const QColor& colour : {QColor(Qt::white), QColor(Qt::cyan), QColor(Qt::magenta)})
        tree.add_image(CTreeCtrlEx::kStateImages, QPixmap::fromImage(bands({13, 13}, {colour})));
    QTreeWidgetItem* unticked = tree.add_item(nullptr, "unticked");
    QTreeWidgetItem* ticked = tree.add_item(nullptr, "ticked");
    CTreeCtrlEx::set_state_image_index(ticked, CTreeCtrlEx::kTicked);
    tree.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tree));

    const QImage shot = tree.viewport()->grab().toImage();
    // check_box_point gives the left edge of the box, so three pixels are added to read well
    // inside the 13 pixel image. The grab is of the viewport, whose coordinates the point already
    // uses.
    QCOMPARE(shot.pixelColor(check_box_point(tree, unticked) + QPoint(3, 0)), QColor(Qt::cyan));
    QCOMPARE(shot.pixelColor(check_box_point(tree, ticked) + QPoint(3, 0)), QColor(Qt::magenta));
}

void ControlsTest::size_comparison_data() {
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    // The expected sign of comparing left with right: -1 when left is smaller, 0 when equal, 1
    // when larger.
    QTest::addColumn<int>("sign");
    // The unit outranks the number: 900 is more than 1.20, yet KB comes before MB.
    QTest::newRow("KB < MB") << "900.00 KB"
                             << "1.20 MB" << -1;
    QTest::newRow("MB < GB") << "1.20 MB"
                             << "3.00 GB" << -1;
    QTest::newRow("Byte < KB") << "1000 Byte"
                               << "1.00 KB" << -1;
    QTest::newRow("B and Byte rank alike") << "900 B"
                                           << "12 Byte" << 1;
    // Needs a comparison as numbers. As text, "10.50" would come before "9.75" because '1'
    // precedes '9'.
    QTest::newRow("numbers within a unit") << "10.50 KB"
                                           << "9.75 KB" << 1;
    QTest::newRow("units in any case") << "2 gb"
                                       << "3 GB" << -1;
    QTest::newRow("unknown unit above GB") << "1 TB"
                                           << "900 GB" << 1;
    // By number alone 5 is below 7, so a result of 1 shows that the rank of the missing unit
    // decides.
    QTest::newRow("no unit ranks unknown") << "5"
                                           << "7 GB" << 1;
    QTest::newRow("equal") << "1.00 MB"
                           << "1.00 MB" << 0;
}

void ControlsTest::size_comparison() {
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(int, sign);
    const int result = CListCtrlEx::compare_sizes(left, right);
    // Reduces the result to its sign, so compare_sizes may return any positive or negative number:
    // 7 gives 1 - 0 = 1, and -7 gives 0 - 1 = -1.
    QCOMPARE((result > 0) - (result < 0), sign);
    // Swapping the operands must swap the sign; a comparison that broke this would give a sort no
    // consistent order.
    const int reverse = CListCtrlEx::compare_sizes(right, left);
    QCOMPARE((reverse > 0) - (reverse < 0), -sign);
}

void ControlsTest::list_sorts_by_header_clicks() {
    Receiver window;
    auto* list = new CListCtrlEx(&window);
    list->resize(400, 200);
    list->setHeaderLabels({"Name", "Size"});
    list->setColumnWidth(0, 150);
    const std::vector<std::pair<QString, QString>> rows{
        {"cherry", "3.00 GB"}, {"apple", "1.20 MB"}, {"Banana", "900.00 KB"}, {"date", "1.20 MB"}};
    for (const auto& [name, size] : rows) list->addTopLevelItem(new QTreeWidgetItem(QStringList{name, size}));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Twenty pixels into the Size section keeps the click clear of the section border, where a
    // header starts a resize instead.
    const int size_x = list->header_ex()->sectionViewportPosition(1) + 20;
    click_header(*list, size_x);
    QCOMPARE(list->sort_column(), 1);
    QVERIFY(list->sort_ascending());
    // Equal sizes keep their order (apple before date) in both directions.
    QCOMPARE(column_texts(*list, 0), QStringList({"Banana", "apple", "date", "cherry"}));
    auto sent = window.of(skin::kListSorting);
    QCOMPARE(sent.size(), size_t(1));
    // wparam holds the clicked column, here 1 for Size.
    QCOMPARE(sent[0].wparam, std::intptr_t(1));

    click_header(*list, size_x);
    QVERIFY(!list->sort_ascending());
    // Descending order is not the ascending list reversed, which would put date before apple.
    QCOMPARE(column_texts(*list, 0), QStringList({"cherry", "apple", "date", "Banana"}));
    QCOMPARE(window.of(skin::kListSorting).size(), size_t(2));

    // Another column starts ascending, by text without regard to case.
    click_header(*list, 60);
    // x = 60 lies in the 150 pixel Name column, to the right of the header's check box, so the
    // click sorts. A sort that minded case would put "Banana" before "apple".
    QCOMPARE(list->sort_column(), 0);
    QVERIFY(list->sort_ascending());
    QCOMPARE(column_texts(*list, 0), QStringList({"apple", "Banana", "cherry", "date"}));
}

void ControlsTest::list_sort_is_stable() {
    CListCtrlEx list;
    list.setHeaderLabels({"Name", "Size"});
    // Enough rows that an unstable sort would shuffle equal sizes.
    QStringList small, large;
    // Even rows get the larger size and odd rows the smaller. Both lists are filled in insertion
    // order, which is the order a stable sort must keep within each size.
    for (int i = 0; i < 40; ++i) {
        const QString name = QString::asprintf("row%02d", i);
        (i % 2 == 0 ? large : small) << name;
        list.addTopLevelItem(new QTreeWidgetItem(QStringList{name, i % 2 == 0 ? "2.00 MB" : "5 Byte"}));
    }
    // The first call on a column sorts ascending and a second call on the same column turns the
    // direction round, as header clicks do.
    list.sort_by_column(1);
    QCOMPARE(column_texts(list, 0), small + large);
    list.sort_by_column(1);
    QCOMPARE(column_texts(list, 0), large + small);
}

void ControlsTest::list_first_selected_row_and_row_height() {
    CListCtrlEx list;
    list.resize(300, 200);
    list.setHeaderLabels({"Name"});
    for (const char* name : {"one", "two", "three"}) list.addTopLevelItem(new QTreeWidgetItem(QStringList{name}));
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    list.set_row_height(30);  // after the first layout: the rows must be measured again
    QCOMPARE(list.visualItemRect(list.topLevelItem(1)).height(), 30);

    // Row 2 is selected before row 1, so the check below shows that "first" means the topmost
    // selected row, not the one chosen earliest.
    list.topLevelItem(2)->setSelected(true);
    list.topLevelItem(1)->setSelected(true);
    const QImage shot = list.viewport()->grab().toImage();
    const QRect first = list.visualItemRect(list.topLevelItem(1));
    const QRect second = list.visualItemRect(list.topLevelItem(2));
    const QPoint blank(first.right() - 3, first.center().y());  // right of the text
    QCOMPARE(shot.pixelColor(blank), CListCtrlEx::first_selected_background());
    // Only a difference is required; the colour of the other selected rows is left open.
    QVERIFY(shot.pixelColor(second.right() - 3, second.center().y()) != CListCtrlEx::first_selected_background());
}

void ControlsTest::header_check_box_toggles_and_notifies() {
    Receiver window;
    auto* list = new CListCtrlEx(&window);
    list->resize(400, 200);
    list->setHeaderLabels({"Name", "Size"});
    list->setColumnWidth(0, 150);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    CHeaderCtrlEx* header = list->header_ex();

    click_header(*list, 10);
    QCOMPARE(header->check_state(), int(CHeaderCtrlEx::kCheckAll));
    // This x is the right edge of the box and must still count as a hit. The click on
    // kCheckBoxLeft further down does the same for the left edge.
    click_header(*list, CHeaderCtrlEx::kCheckBoxSize + CHeaderCtrlEx::kCheckBoxLeft);
    QCOMPARE(header->check_state(), int(CHeaderCtrlEx::kCheckNone));
    // Setting the state from code sends no message: the three recorded below come from the three
    // clicks. A click on a partly ticked box goes to kCheckAll.
    header->set_check_state(CHeaderCtrlEx::kCheckSome);
    click_header(*list, CHeaderCtrlEx::kCheckBoxLeft);
    QCOMPARE(header->check_state(), int(CHeaderCtrlEx::kCheckAll));
    const auto sent = window.of(skin::kHeaderCheckChanged);
    QCOMPARE(sent.size(), size_t(3));
    // lparam tells the new state: 1 after ticking all, 0 after clearing.
    QCOMPARE(sent[0].lparam, std::intptr_t(1));
    QCOMPARE(sent[1].lparam, std::intptr_t(0));
    QVERIFY(window.of(skin::kListSorting).empty());  // the box is not a sort click

    click_header(*list, 2);  // left of the box: an ordinary header click
    QCOMPARE(header->check_state(), int(CHeaderCtrlEx::kCheckAll));
    QCOMPARE(window.of(skin::kListSorting).size(), size_t(1));

    header->set_header_height(31);
    QCOMPARE(header->sizeHint().height(), 31);
}

void ControlsTest::slider_fill_width_rule() {
    // The arguments are position, range and full width: 200 * 50 / 100 = 100. A position beyond
    // the range gives the full width.
    QCOMPARE(CPNGSlider::fill_width(50, 100, 200), 100);
    QCOMPARE(CPNGSlider::fill_width(100, 100, 200), 200);
    QCOMPARE(CPNGSlider::fill_width(101, 100, 200), 200);
    // 200 / 3 is 66.67, and the fraction is dropped rather than rounded.
    QCOMPARE(CPNGSlider::fill_width(1, 3, 200), 66);
    QCOMPARE(CPNGSlider::fill_width(-5, 100, 200), 0);
    // A position of zero or less gives no fill, even when the range is zero too. A positive
    // position over a zero or negative range counts as complete.
    QCOMPARE(CPNGSlider::fill_width(0, 0, 200), 0);
    QCOMPARE(CPNGSlider::fill_width(5, 0, 200), 200);
    QCOMPARE(CPNGSlider::fill_width(5, -10, 200), 200);
    // 2000000000 * 300 does not fit in 32 bits, so the product needs a wider type. The exact
    // result, 285.7, is cut to 285.
    QCOMPARE(CPNGSlider::fill_width(2000000000, 2100000000, 300), 285);  // no overflow
}

void ControlsTest::slider_draws_part_of_fill() {
    CPNGSlider slider;
    QVERIFY(slider.load_track(skin::image_folder() + "track.png"));
    QVERIFY(slider.load_fill(skin::image_folder() + "fill.png"));
    // The control takes its size from the track, not from the narrower fill.
    QCOMPARE(slider.size(), QSize(300, 20));
    slider.set_range(0, 100);

    // Half of the 200 pixel fill is 100 pixels, x 0 to 99. The picture is cut off, not squeezed:
    // squeezing would show yellow at x = 99 instead of green.
    slider.set_position(50);
    QImage shot = slider.grab().toImage();
    QCOMPARE(shot.pixelColor(10, 10), QColor(Qt::red));
    QCOMPARE(shot.pixelColor(99, 10), QColor(Qt::green));
    QCOMPARE(shot.pixelColor(100, 10), kTrack);
    QCOMPARE(shot.pixelColor(260, 10), kTrack);  // no percentage unless asked

    slider.set_show_percent(true);
    shot = slider.grab().toImage();
    bool text_drawn = false;
    // These columns lie beyond x = 199, where the fill ends at most, so a pixel that is not the
    // track colour must belong to the text.
    for (int x = 245; x < 285 && !text_drawn; ++x)
        for (int y = 0; y < 20 && !text_drawn; ++y) text_drawn = shot.pixelColor(x, y) != kTrack;
    QVERIFY(text_drawn);

    slider.set_show_percent(false);
    // Past the end of the range the fill stops at its own full width: its last column is 199, and
    // the track shows again from 200.
    slider.set_position(150);
    shot = slider.grab().toImage();
    QCOMPARE(shot.pixelColor(199, 10), QColor(Qt::yellow));
    QCOMPARE(shot.pixelColor(200, 10), kTrack);
}

void ControlsTest::link_opens_target_or_own_text() {
    CStaticLink link;
    link.setText("https://example.org/help");
    link.resize(200, 20);
    std::vector<QUrl> opened;
    // Takes the place of really opening the address, so the test starts no browser and can inspect
    // what would have been opened.
    link.set_opener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });

    // No target has been set yet, so the label's own text serves as the address.
    QTest::mouseClick(&link, Qt::LeftButton, {}, QPoint(10, 10));
    QCOMPARE(opened.size(), size_t(1));
    QCOMPARE(opened[0], QUrl("https://example.org/help"));

    const QString file = folder_.filePath("image/track.png");
    link.set_target(file);
    QTest::mouseClick(&link, Qt::LeftButton, {}, QPoint(10, 10));
    // A plain file path has to reach the opener as a file URL.
    QCOMPARE(opened.back(), QUrl::fromLocalFile(file));

    link.set_open_on_click(false);
    QTest::mouseClick(&link, Qt::LeftButton, {}, QPoint(10, 10));
    // Still the two earlier openings; the last click added none.
    QCOMPARE(opened.size(), size_t(2));

    // The first colour is for the normal state, the second for when the pointer is over the link.
    link.set_colours(Qt::blue, Qt::red);
    // Enter and leave events are sent by hand, so the result does not depend on where the real
    // pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(&link, &enter);
    QCOMPARE(link.cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(link.palette().color(QPalette::WindowText), QColor(Qt::red));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&link, &leave);
    QCOMPARE(link.cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(link.palette().color(QPalette::WindowText), QColor(Qt::blue));
}

void ControlsTest::check_box_click_toggles_and_notifies() {
    Receiver window;
    auto* box = new CCheckBoxEx(&window);
    const QString folder = skin::image_folder();
    QVERIFY(box->load_images(folder + "box0.png", folder + "box1.png", folder + "box2.png"));
    box->setText("Select all");
    box->resize(box->sizeHint());

    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
    QCOMPARE(box->state(), int(CCheckBoxEx::kTicked));
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
    QCOMPARE(box->state(), int(CCheckBoxEx::kUnticked));
    // In this test the third state is reached from code, not by clicking. A click leaves it for
    // ticked, and set_state itself sends nothing, so three clicks make three messages.
    box->set_state(CCheckBoxEx::kThird);
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
    QCOMPARE(box->state(), int(CCheckBoxEx::kTicked));

    const auto sent = window.of(skin::kCheckBoxClicked);
    QCOMPARE(sent.size(), size_t(3));
    // wparam is the state after the click: 1 for ticked, 0 for unticked.
    QCOMPARE(sent[0].wparam, std::intptr_t(1));
    QCOMPARE(sent[1].wparam, std::intptr_t(0));
}

void ControlsTest::menu_items_drawn_in_their_bands() {
    CImageMenu menu;
    QAction* first = menu.add_image_item(skin::image_folder() + "icon.png", "Open");
    // The picture does not exist. The item must still be added and keep its full height, which the
    // geometry and colour checks on it rely on.
    QAction* second = menu.add_image_item(skin::image_folder() + "missing.png", "Recover");
    menu.popup(QPoint(0, 0));
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    const QRect item = menu.actionGeometry(first);
    QCOMPARE(item.size(), QSize(CImageMenu::kItemWidth, CImageMenu::kItemHeight));
    // QRect::bottom() is the last row inside the rectangle, so adding 1 means the second item
    // starts directly below the first, with no gap.
    QCOMPARE(menu.actionGeometry(second).top(), item.bottom() + 1);

    // Makes the second item the highlighted one, so a single grab shows the first in its normal
    // colours and the second in the selected colour.
    menu.setActiveAction(second);
    const QImage shot = menu.grab().toImage();
    QCOMPARE(shot.pixelColor(item.left() + 5, item.top() + 2), QColor(Qt::magenta));  // icon at (5, 2)
    // The 16 pixel icon covers x 5 to 20 and y 2 to 17, so the point (25, 21) is clear of it but
    // still inside the icon band.
    QCOMPARE(shot.pixelColor(item.left() + 25, item.top() + 21), menu.icon_band_colour());
    QCOMPARE(shot.pixelColor(item.right() - 2, item.top() + 21), menu.item_colour());
    const QRect active = menu.actionGeometry(second);
    // Both ends are checked because the highlight must cover the icon band as well as the text
    // part.
    QCOMPARE(shot.pixelColor(active.left() + 2, active.top() + 21), menu.selected_colour());
    QCOMPARE(shot.pixelColor(active.right() - 2, active.top() + 21), menu.selected_colour());
    menu.close();
}

void ControlsTest::page_posts_selected_and_closed() {
    Receiver owner;
    owner.resize(400, 100);
    auto* page = new CPageCtrl(&owner);
    // The index comes back as wparam in the page's messages, so an owner can tell which tab they
    // concern.
    page->set_index(3);
    page->set_images("tab_on.png", "tab_off.png");
    QVERIFY(page->set_active(true));
    QCOMPARE(page->size(), QSize(120, 24));
    // The close button sits 15 pixels in from the right edge of the tab image and 3 down, here at
    // (105, 3).
    QCOMPARE(page->close_button()->pos(), QPoint(120 - 15, 3));
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));

    QTest::mouseClick(page, Qt::LeftButton, {}, QPoint(20, 12));
    // The page posts its messages instead of sending them directly, so the owner has them only
    // after the event loop has run.
    QCoreApplication::processEvents();
    auto selected = owner.of(skin::kPageSelected);
    QCOMPARE(selected.size(), size_t(1));
    QCOMPARE(selected[0].wparam, std::intptr_t(3));

    QTest::mouseClick(page->close_button(), Qt::LeftButton, {}, QPoint(4, 4));
    QCoreApplication::processEvents();
    const auto closed = owner.of(skin::kPageClosed);
    QCOMPARE(closed.size(), size_t(1));
    QCOMPARE(closed[0].wparam, std::intptr_t(3));
    // lparam is 1 in the message for a tab closed by its button.
    QCOMPARE(closed[0].lparam, std::intptr_t(1));
    QCOMPARE(owner.of(skin::kPageSelected).size(), size_t(1));  // the button press is not a tab press
}

QTEST_MAIN(ControlsTest)
#include "controls_test.moc"
