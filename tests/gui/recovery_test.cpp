// Preview and recovery through the results page, on the offscreen platform,
// with real scans of an image made by mkfs.fat and mtools: a ticked type
// group lands in "Graphic(n)/jpg(m)" of a run folder named by the time, a
// second run overwrites nothing, files of exactly 1 MiB and one byte more
// copy exactly, a file of 8 MiB previews and one byte more is refused, text
// previews by its byte order mark, nothing ticked asks for ticks, and Stop
// ends a run with every file either recovered or not attempted.
#include <QDirIterator>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QtTest>

#include "CFennickDlg.h"
#include "CFilePreviewDlg.h"
#include "CHexEditBase.h"
#include "CImageButton.h"
#include "CListCtrlEx.h"
#include "CProgressDlg.h"
#include "CMessageDlg.h"
#include "COpenPathDlg.h"
#include "CScanFileDlg.h"
#include "CScanStepDlg.h"
#include "CSetRecoverPath.h"
#include "CTreeCtrlEx.h"
#include "ResultBrowser.h"
#include "gui_state.h"
#include "language.h"
#include "operations.h"
#include "program_folder.h"
#include "scan_support.h"
#include "text_format.h"
#include "window_message.h"

using namespace gui_scan_support;

namespace {

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file under `folder`, by its path relative to it.
QStringList files_under(const QString& folder) {
    QStringList found;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) found << QDir(folder).relativeFilePath(it.next());
    found.sort();
    return found;
}

void tick(ResultBrowser* browser, QTreeWidgetItem* item) {
    CTreeCtrlEx::apply_tick(item);  // what a click on its box does
    skin::send_message(browser, skin::kTreeCheckClicked, 0, reinterpret_cast<std::intptr_t>(item));
}

}  // namespace

class RecoveryTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void a_type_group_lands_in_its_folders_and_a_second_run_overwrites_nothing();
    void sizes_around_a_chunk_copy_exactly();
    void preview_limits_and_text_marks();
    void nothing_ticked_asks_for_ticks();
    void stop_leaves_every_file_recovered_or_not_attempted();
    void cleanupTestCase() { skin::set_program_folder(QString()); }

private:
    // Answers the folder dialog with `folder` and closes the end of the run.
    void answer_dialogs(CScanFileDlg* results, const QString& folder);

    QTemporaryDir scratch_;
    QString image_;
    QHash<QString, QByteArray> written_;  // name in the image -> its bytes
};

void RecoveryTest::initTestCase() {
    qputenv("XDG_STATE_HOME", QFile::encodeName(scratch_.filePath("state")));
    QVERIFY(run(QStringLiteral("cp -r %1 %2").arg(FENNICK_RES, scratch_.filePath("res"))));
    skin::set_program_folder(scratch_.filePath("res") + "/");
    reset_language_state();
    QVERIFY(select_language(9));
    image_ = scratch_.filePath("recover.img");
    QVERIFY(run("mkfs.fat -C -F 32 " + image_ + " 65536"));
    QVERIFY(run("mmd -i " + image_ + " ::/Photos ::/Data ::/Many"));
    auto put = [this](const QString& name, const QByteArray& bytes) {
        const QString local = scratch_.filePath(QStringLiteral("local"));
        QFile file(local);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return false;
        file.close();
        written_.insert(name, bytes);
        return run("mcopy -i " + image_ + " " + local + " '::/" + name + "'");
    };
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor(200, 80, 40));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    QVERIFY(picture.save(&buffer, "JPG"));
    QVERIFY(put("Photos/first.jpg", jpeg));
    QVERIFY(put("Photos/second.jpg", jpeg + QByteArray(100, 'x')));
    QVERIFY(put("Photos/third.png", QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(500, 'p')));
    auto random_bytes = [](qsizetype size, char seed) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed) ^ (i >> 9));
        return bytes;
    };
    QVERIFY(put("Data/chunk.bin", random_bytes(0x100000, 1)));
    QVERIFY(put("Data/chunk1.bin", random_bytes(0x100001, 2)));
    QVERIFY(put("Data/full.bin", random_bytes(0x800000, 3)));
    QVERIFY(put("Data/over.bin", random_bytes(0x800001, 4)));
    QVERIFY(put("Data/utf16.txt", QByteArray("\xFE\xFF\x00G\x00r\x00\xFC\x00\xDF\x00" "e", 12)));
    for (int i = 0; i < 12; ++i) QVERIFY(put(QStringLiteral("Many/m%1.dat").arg(i), random_bytes(300000, char(i))));
    QVERIFY(run("mdel -i " + image_ + " '::/Photos/*' '::/Data/*' '::/Many/*'"));
    GuiState::instance().images_to_attach = {image_};
}

void RecoveryTest::answer_dialogs(CScanFileDlg* results, const QString& folder) {
    results->set_dialog_answers(
        [folder](CSetRecoverPath* dialog) {
            dialog->path_box()->setText(folder);
            return dialog->accept_path();
        },
        nullptr, nullptr, [](COpenPathDlg* done) { QTimer::singleShot(0, done, &QDialog::reject); });
}

void RecoveryTest::a_type_group_lands_in_its_folders_and_a_second_run_overwrites_nothing() {
    CFennickDlg window;
    window.show();
    scan_first_image(window, 1);
    CScanFileDlg* results = window.results_page();
    ResultBrowser* browser = results->browser();
    QTreeWidgetItem* graphic = child_named(browser->root(kTypeView), get_text(2014));
    QTreeWidgetItem* jpg = child_named(graphic, "jpg");
    QVERIFY(jpg != nullptr && child_named(graphic, "png") != nullptr);
    tick(browser, jpg);

    const QString chosen = scratch_.filePath("out/Recovered");
    answer_dialogs(results, chosen);
    results->recover();
    QTRY_VERIFY_WITH_TIMEOUT(!results->recovery()->running() && results->last_report().total == 2, 30000);
    QCOMPARE(results->last_report().recovered, 2);
    const QString first_run = results->recovery_root();
    // A sibling of the chosen folder, named by the time, blank-padded.
    QVERIFY(QFileInfo(first_run).fileName().startsWith(QStringLiteral("Recovered at ")));
    QCOMPARE(QFileInfo(first_run).path(), scratch_.filePath("out"));
    // Deleted short names have lost their first letter: "_IRST.JPG".
    const QStringList layout = files_under(first_run);
    QCOMPARE(layout.size(), 2);
    for (const QString& file : layout) QVERIFY(file.startsWith(QStringLiteral("Graphic(3)/jpg(2)/")));
    QSet<QByteArray> found;
    for (const QString& file : layout) found.insert(contents(QDir(first_run).filePath(file)));
    QCOMPARE(found, (QSet<QByteArray>{written_["Photos/first.jpg"], written_["Photos/second.jpg"]}));

    // Into the same run folder again: both files come back under free names;
    // what the first run wrote is untouched.
    const QDateTime first_written = QFileInfo(QDir(first_run).filePath(layout[0])).lastModified();
    results->set_dialog_answers(nullptr, nullptr, nullptr, [](COpenPathDlg* done) {
        QTimer::singleShot(0, done, &QDialog::reject);
    });
    std::vector<RecoveryItem> items = browser->recovery_items();
    QCOMPARE(items.size(), size_t(2));
    results->recovery()->start(GuiState::instance().partition_iface, GuiState::instance().current_partition,
                               GuiState::instance().file_iface, first_run, std::move(items));
    QTRY_VERIFY_WITH_TIMEOUT(!results->recovery()->running() && results->last_report().renamed == 2, 30000);
    QCOMPARE(files_under(first_run).size(), 4);
    QCOMPARE(QFileInfo(QDir(first_run).filePath(layout[0])).lastModified(), first_written);
    for (const QString& file : files_under(first_run)) {
        QVERIFY(found.contains(contents(QDir(first_run).filePath(file))));
    }
}

void RecoveryTest::sizes_around_a_chunk_copy_exactly() {
    CFennickDlg window;
    window.show();
    scan_first_image(window, 1);
    CScanFileDlg* results = window.results_page();
    ResultBrowser* browser = results->browser();
    browser->show_view(kPathView);
    browser->select_group(child_named(browser->root(kPathView), "Data"));
    int ticked = 0;
    for (int i = 0; i < browser->list()->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = browser->list()->topLevelItem(i);
        if (row->text(0).contains(QStringLiteral("HUNK"), Qt::CaseInsensitive)) {
            row->setCheckState(0, Qt::Checked);
            ++ticked;
        }
    }
    QCOMPARE(ticked, 2);
    answer_dialogs(results, scratch_.filePath("sizes"));
    results->recover();
    QTRY_VERIFY_WITH_TIMEOUT(!results->recovery()->running() && results->last_report().total == 2, 30000);
    QVERIFY(results->last_report().complete());
    // Rows ticked one by one go into the run folder itself.
    QSet<QByteArray> copied;
    for (const QString& file : files_under(results->recovery_root())) {
        QVERIFY(!file.contains(QLatin1Char('/')));
        copied.insert(contents(QDir(results->recovery_root()).filePath(file)));
    }
    QCOMPARE(copied, (QSet<QByteArray>{written_["Data/chunk.bin"], written_["Data/chunk1.bin"]}));
}

void RecoveryTest::preview_limits_and_text_marks() {
    CFennickDlg window;
    window.show();
    scan_first_image(window, 1);
    CScanFileDlg* results = window.results_page();
    ResultBrowser* browser = results->browser();
    browser->show_view(kPathView);
    browser->select_group(child_named(browser->root(kPathView), "Data"));
    // Deleted short names have lost their first letter ("_ULL.BIN").
    auto node_named = [browser](const char* part) -> qv_scan_file_info* {
        for (int i = 0; i < browser->list()->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = browser->list()->topLevelItem(i);
            if (row->text(0).contains(QLatin1String(part), Qt::CaseInsensitive)) {
                return reinterpret_cast<qv_scan_file_info*>(CListCtrlEx::item_data(row));
            }
        }
        return nullptr;
    };
    QByteArray shown;
    QString text;
    results->set_dialog_answers(nullptr, nullptr,
                                [&](CFilePreviewDlg* dialog) {
                                    shown = dialog->hex_view()->data();
                                    text = dialog->text_view()->toPlainText();
                                    QTimer::singleShot(0, dialog, &QDialog::reject);
                                },
                                nullptr);
    results->preview(node_named("ULL.BIN"));
    QCOMPARE(shown, written_["Data/full.bin"]);

    // One byte more: refused with the size message, nothing read.
    shown.clear();
    MessageCloser closer;
    results->preview(node_named("VER.BIN"));
    QCOMPARE(closer.last_text, get_text(2060));
    QVERIFY(shown.isEmpty());

    results->preview(node_named("TF16.TXT"));
    QCOMPARE(text, QStringLiteral("Grüße"));
}

void RecoveryTest::nothing_ticked_asks_for_ticks() {
    CFennickDlg window;
    window.show();
    scan_first_image(window, 1);
    CScanFileDlg* results = window.results_page();
    bool asked_for_folder = false;
    results->set_dialog_answers([&](CSetRecoverPath*) { return asked_for_folder = true; }, nullptr, nullptr, nullptr);
    MessageCloser closer;
    results->recover();
    QCOMPARE(closer.last_text, get_text(2041));
    QVERIFY(!asked_for_folder);
}

void RecoveryTest::stop_leaves_every_file_recovered_or_not_attempted() {
    CFennickDlg window;
    window.show();
    scan_first_image(window, 1);
    CScanFileDlg* results = window.results_page();
    ResultBrowser* browser = results->browser();
    browser->show_view(kPathView);
    QTreeWidgetItem* many = child_named(browser->root(kPathView), "Many");
    tick(browser, many);
    QCOMPARE(browser->recovery_items().size(), size_t(12));
    // Stop in the progress window, Yes in its question: the run ends and
    // says so (or, when it ended first, says all came back).
    QString said;
    results->set_dialog_answers(
        [this](CSetRecoverPath* dialog) {
            dialog->path_box()->setText(scratch_.filePath("stopped"));
            return dialog->accept_path();
        },
        nullptr, nullptr,
        [&said](COpenPathDlg* done) {
            said = done->text();
            QTimer::singleShot(0, done, &QDialog::reject);
        });
    MessageCloser closer;  // the end of a run that stopped before any file came back
    results->recover();
    CProgressDlg* progress = results->progress_window();
    QVERIFY(progress != nullptr);
    progress->set_stop_question([] { return true; });
    click(progress->stop_button());
    QTRY_VERIFY_WITH_TIMEOUT(!said.isEmpty() || !closer.last_text.isEmpty(), 30000);
    if (said.isEmpty()) said = closer.last_text;
    const RecoveryReport& report = results->last_report();
    QVERIFY(report.stopped || report.complete());
    QCOMPARE(report.recovered + report.not_attempted, 12);
    QVERIFY(said.startsWith(report.stopped ? format_text(get_text(2411), {report.recovered, 12}) : get_text(2046)));
    // Nothing half written is left.
    QCOMPARE(files_under(results->recovery_root()).size(), report.recovered);
    QTRY_VERIFY(results->progress_window() == nullptr);
}

QTEST_MAIN(RecoveryTest)
#include "recovery_test.moc"
