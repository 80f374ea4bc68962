// The result browser with real scans of an image made by mkfs.fat and
// mtools, on the offscreen platform: the type view groups by category and
// lower-case extension, the time view puts carved files (which have no date) under "OtherDate",
// 101 files make two pages, ticking a folder ticks its files and the
// summary follows, and a deep scan's carved files browse like any other.
#include <QImage>
#include <QListWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "CCheckBoxEx.h"
#include "CFennickDlg.h"
#include "CImageButton.h"
#include "CListCtrlEx.h"
#include "CMessageDlg.h"
#include "CPageCtrl.h"
#include "CPagedThumbViewerDlg.h"
#include "CPreviewPaneDlg.h"
#include "CScanFileDlg.h"
#include "CScanStepDlg.h"
#include "CTreeCtrlEx.h"
#include "ResultBrowser.h"
#include "gui_state.h"
#include "language.h"
#include "operations.h"
#include "program_folder.h"
#include "scan_support.h"
#include "window_message.h"

using namespace gui_scan_support;

namespace {

int row_count(ResultBrowser* browser) { return browser->list()->topLevelItemCount(); }

}  // namespace

class BrowserTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void views_group_files_by_kind_extension_and_month();
    void search_finds_names_without_regard_to_case();
    void a_deep_scan_browses_like_a_quick_scan();
    void display_modes_show_pictures_and_share_ticks();
    void cleanupTestCase() { skin::set_program_folder(QString()); }

private:
    QTemporaryDir scratch_;
    QString image_;
};

void BrowserTest::initTestCase() {
    qputenv("XDG_STATE_HOME", QFile::encodeName(scratch_.filePath("state")));
    // The program's resources in a copy, so that choosing English to read
    // the item texts by changes no file of the source tree.
    QVERIFY(run(QStringLiteral("cp -r %1 %2").arg(FENNICK_RES, scratch_.filePath("res"))));
    skin::set_program_folder(scratch_.filePath("res") + "/");
    reset_language_state();
    QVERIFY(select_language(9));
    image_ = scratch_.filePath("browse.img");
    const QString files = scratch_.filePath("files");
    QVERIFY(QDir().mkpath(files + "/logs"));
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor(40, 120, 200));
    QVERIFY(picture.save(files + "/a.jpg", "JPG"));
    QVERIFY(picture.save(files + "/B.JPG", "JPG"));
    QVERIFY(run("head -c 3000 /dev/urandom > " + files + "/song.mp3"));
    auto write = [](const QString& path, const QByteArray& text) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    };
    QVERIFY(write(files + "/notes.txt", "notes") && write(files + "/nodate.txt", "no date"));
    for (int i = 0; i <= 100; ++i)
        QVERIFY(write(files + QStringLiteral("/logs/f%1.log").arg(i), "line " + QByteArray::number(i)));
    QVERIFY(run("mkfs.fat -C -F 16 " + image_ + " 16384"));
    QVERIFY(run("mmd -i " + image_ + " ::/Photos ::/Logs"));
    QVERIFY(run("mcopy -i " + image_ + " " + files + "/a.jpg " + files + "/B.JPG ::/Photos/"));
    QVERIFY(run("mcopy -i " + image_ + " " + files + "/song.mp3 " + files + "/notes.txt " + files + "/nodate.txt ::/"));
    QVERIFY(run("mcopy -i " + image_ + " " + files + "/logs/*.log ::/Logs/"));
    QVERIFY(run("mdel -i " + image_ + " ::/Photos/a.jpg ::/Photos/B.JPG ::/song.mp3 ::/notes.txt ::/nodate.txt"));
    QVERIFY(run("mdel -i " + image_ + " '::/Logs/*.log'"));
    GuiState::instance().images_to_attach = {image_};
}

void BrowserTest::views_group_files_by_kind_extension_and_month() {
    CFennickDlg window;
    window.show();
    scan_first_image(window, 1);
    ResultBrowser* browser = window.results_page()->browser();
    QCOMPARE(window.results_page()->file_count(), 2 + 1 + 2 + 101);

    // Type view: categories, then extensions in lower case.
    QTreeWidgetItem* types = browser->root(kTypeView);
    QTreeWidgetItem* graphic = child_named(types, get_text(2014));
    QVERIFY(graphic != nullptr);
    QCOMPARE(graphic->childCount(), 1);
    QCOMPARE(graphic->child(0)->text(0), QStringLiteral("jpg(2)"));
    QTreeWidgetItem* document = child_named(types, get_text(2019));
    QVERIFY(child_named(document, "txt") != nullptr);
    QCOMPARE(child_named(document, "log")->text(0), QStringLiteral("log(101)"));
    QVERIFY(child_named(child_named(types, get_text(2015)), "mp3") != nullptr);
    QVERIFY(types->text(0).endsWith(QStringLiteral("(106)")));

    // Time view: years, then months.
    browser->show_view(kTimeView);
    QTreeWidgetItem* year = child_named(browser->root(kTimeView), QString::number(QDate::currentDate().year()));
    QVERIFY(year != nullptr);
    QVERIFY(year->childCount() >= 1);

    // 101 files make two pages; the second holds one row.
    browser->show_view(kTypeView);
    QTreeWidgetItem* logs = child_named(document, "log");
    browser->select_group(logs);
    QCOMPARE(browser->pages(), 2);
    QCOMPARE(row_count(browser), ResultBrowser::kPageSize);
    click(browser->next_page_button());
    QCOMPARE(browser->page(), 2);
    QCOMPARE(row_count(browser), 1);
    QVERIFY(!browser->next_page_button()->isEnabled());

    // Ticking a folder of the path view ticks its files; the summary follows.
    browser->show_view(kPathView);
    QTreeWidgetItem* photos = child_named(browser->root(kPathView), "Photos");
    QVERIFY(photos != nullptr);
    CTreeCtrlEx::apply_tick(photos);  // what a click on its box does
    skin::send_message(browser, skin::kTreeCheckClicked, 0, reinterpret_cast<std::intptr_t>(photos));
    QCOMPARE(browser->checked_count(), 2);
    quint64 size = 0;
    for (qv_scan_file_info* node : browser->group_files(photos)) size += node->size;
    QCOMPARE(browser->checked_size(), size);
    browser->select_group(photos);
    for (int i = 0; i < row_count(browser); ++i) {
        QCOMPARE(browser->list()->topLevelItem(i)->checkState(0), Qt::Checked);
    }
    // Clearing one row leaves the other ticked and the folder cleared.
    browser->list()->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    QCOMPARE(browser->checked_count(), 1);
    QVERIFY(!CTreeCtrlEx::is_ticked(photos));
    // Ticking it again ticks the folder as a whole.
    browser->list()->topLevelItem(0)->setCheckState(0, Qt::Checked);
    QVERIFY(CTreeCtrlEx::is_ticked(photos));
    QCOMPARE(browser->checked_count(), 2);
    // The path root ticks the files of every folder below it.
    QTreeWidgetItem* drive = browser->root(kPathView);
    CTreeCtrlEx::apply_tick(drive);
    skin::send_message(browser, skin::kTreeCheckClicked, 0, reinterpret_cast<std::intptr_t>(drive));
    QCOMPARE(browser->checked_count(), 106);
    // Clearing one picture keeps every other file ticked, those of the root too.
    browser->select_group(photos);
    browser->list()->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    QCOMPARE(browser->checked_count(), 105);
    QVERIFY(!CTreeCtrlEx::is_ticked(drive) && CTreeCtrlEx::is_ticked(child_named(drive, "Logs")));
}

void BrowserTest::search_finds_names_without_regard_to_case() {
    CFennickDlg window;
    window.show();
    scan_first_image(window, 1);
    CScanFileDlg* results = window.results_page();
    ResultBrowser* browser = results->browser();
    MessageCloser closer;  // the no-result message

    results->search(QString());  // an empty search does nothing
    QVERIFY(!browser->showing_search());

    results->search(QStringLiteral("JPG"));
    QVERIFY(browser->showing_search());
    QCOMPARE(browser->search_match_count(), 2);
    QCOMPARE(row_count(browser), 2);
    // Deleted short names have lost their first letter ("_.JPG", "_.jpg").
    for (int i = 0; i < row_count(browser); ++i) {
        QVERIFY(browser->list()->topLevelItem(i)->text(0).endsWith(QStringLiteral(".jpg"), Qt::CaseInsensitive));
    }

    // A match ticked through its group is cleared from the group by its row.
    QTreeWidgetItem* graphic = child_named(browser->root(kTypeView), get_text(2014));
    CTreeCtrlEx::apply_tick(graphic);
    skin::send_message(browser, skin::kTreeCheckClicked, 0, reinterpret_cast<std::intptr_t>(graphic));
    results->search(QStringLiteral("JPG"));
    QCOMPARE(browser->list()->topLevelItem(1)->checkState(0), Qt::Checked);
    browser->list()->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    QCOMPARE(browser->checked_count(), 1);
    QVERIFY(!CTreeCtrlEx::is_ticked(graphic));

    results->search(QStringLiteral("no such name"));
    QCOMPARE(browser->search_match_count(), 0);
    QCOMPARE(row_count(browser), 0);

    // A view tab leaves the search results behind their tab; the tab shows
    // them again; its close button drops them.
    results->search(QStringLiteral("jpg"));
    click(browser->view_button(kPathView));
    QVERIFY(!browser->showing_search());
    QVERIFY(browser->search_tab()->isVisible());
    skin::send_message(browser, skin::kPageSelected, 0, 0);
    QVERIFY(browser->showing_search());
    QCOMPARE(row_count(browser), 2);
    click(browser->search_tab()->close_button());
    QTRY_VERIFY(!browser->search_tab()->isVisible());
    QVERIFY(!browser->showing_search());
    QCOMPARE(browser->current_view(), kPathView);
}

void BrowserTest::a_deep_scan_browses_like_a_quick_scan() {
    CFennickDlg window;
    window.show();
    scan_first_image(window, 2);
    ResultBrowser* browser = window.results_page()->browser();
    QVERIFY(window.results_page()->file_count() > 0);
    // The carved pictures are in the type view like found ones.
    QTreeWidgetItem* graphic = child_named(browser->root(kTypeView), get_text(2014));
    QVERIFY(graphic != nullptr);
    QTreeWidgetItem* jpg = child_named(graphic, "jpg");
    QVERIFY(jpg != nullptr);
    browser->select_group(jpg);
    QVERIFY(row_count(browser) >= 2);
    bool carved = false;
    for (int i = 0; i < row_count(browser); ++i) {
        carved = carved || browser->list()->topLevelItem(i)->text(0).startsWith("qv_file");
    }
    QVERIFY2(carved, "no carved JPEG among the jpg group's files");
    // Carved files carry no date: the time view puts them under OtherDate.
    browser->show_view(kTimeView);
    QTreeWidgetItem* other_date = child_named(browser->root(kTimeView), get_text(2024));
    QVERIFY(other_date != nullptr);
    QVERIFY(browser->group_files(other_date).size() >= 2);
    // Their folders show in the path view, with files to list.
    browser->show_view(kPathView);
    QVERIFY(browser->root(kPathView)->childCount() > 0);
}

void BrowserTest::display_modes_show_pictures_and_share_ticks() {
    CFennickDlg window;
    window.show();
    scan_first_image(window, 1);
    CScanFileDlg* results = window.results_page();
    ResultBrowser* browser = results->browser();
    QCOMPARE(browser->display_mode(), ResultBrowser::kDetailsWithPane);
    browser->show_view(kPathView);
    QTreeWidgetItem* photos = child_named(browser->root(kPathView), "Photos");
    browser->select_group(photos);

    // The pane shows the picture of the selected row, read from the image.
    browser->list()->setCurrentItem(browser->list()->topLevelItem(0));
    QTRY_VERIFY(browser->preview_pane()->showing_picture());
    browser->list()->setCurrentItem(browser->list()->topLevelItem(1));
    QVERIFY(!browser->preview_pane()->showing_picture());  // the other picture is still being made
    QTRY_VERIFY(browser->preview_pane()->showing_picture());

    // Thumbnails: both deleted pictures decode; a tick on a cell is the row's.
    click(browser->display_button(ResultBrowser::kThumbnails));
    CPagedThumbViewerDlg* grid = browser->thumbnails();
    QVERIFY(grid->isVisible() && !browser->list()->isVisible() && !browser->preview_pane()->isVisible());
    QCOMPARE(grid->cell_count(), 2);
    QTRY_VERIFY(grid->cell_has_picture(0) && grid->cell_has_picture(1));
    grid->grid()->item(0)->setCheckState(Qt::Checked);
    QCOMPARE(browser->checked_count(), 1);
    QCOMPARE(browser->list()->topLevelItem(0)->checkState(0), Qt::Checked);
    QCOMPARE(grid->page_box()->state(), int(CCheckBoxEx::kThird));
    click(grid->page_box());
    QCOMPARE(browser->checked_count(), 2);
    QVERIFY(CTreeCtrlEx::is_ticked(photos));
    QVERIFY(grid->cell_ticked(0) && grid->cell_ticked(1));

    // Search results show as a list.
    results->search(QStringLiteral("jpg"));
    QCOMPARE(browser->display_mode(), ResultBrowser::kDetails);
    QVERIFY(!browser->display_button(ResultBrowser::kThumbnails)->isEnabled());
    QVERIFY(browser->list()->isVisible());
}

QTEST_MAIN(BrowserTest)
#include "browser_test.moc"
