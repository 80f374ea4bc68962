// The selection wizard and the scan through it, on the offscreen platform
// with the real engine: the type page's rules, the kind lists, a quick scan
// of a FAT image made by mkfs.fat and mtools started by clicking through the
// wizard, and pause, continue and stop of a deep scan.
#include <QTemporaryDir>
#include <QProcess>
#include <QtTest>
#include <cstdlib>

#include "CCheckBoxEx.h"
#include "CFennickDlg.h"
#include "CImageButton.h"
#include "CSaveMsgDlg.h"
#include "CScanFileDlg.h"
#include "CScanStepDlg.h"
#include "CSelectLocalDlg.h"
#include "CSelectStepDlg.h"
#include "CSelectTypeDlg.h"
#include "file_kinds.h"
#include "gui_state.h"
#include "language.h"
#include "location_tiles.h"
#include "operations.h"
#include "program_folder.h"
#include "scan_state_files.h"
#include "scan_support.h"

using namespace gui_scan_support;

class WizardTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void type_page_rules();
    void kind_lists();
    void quick_scan_through_the_wizard_counts_the_wanted_files();
    void pause_holds_a_deep_scan_and_stop_ends_it_with_results();
    void save_then_home_ends_the_paused_scan_and_stays_home();
    void state_file_names();
    void saved_result_loads_again_with_the_same_files();
    void cleanupTestCase() { skin::set_program_folder(QString()); }

private:
    QTemporaryDir scratch_;
    QString fat_image_;
    QString large_image_;
};

void WizardTest::initTestCase() {
    qputenv("XDG_STATE_HOME", QFile::encodeName(scratch_.filePath("state")));
    skin::set_program_folder(FENNICK_RES);
    reset_language_state();
    // Six files; four of them deleted: two pictures, a text and a song.
    fat_image_ = scratch_.filePath("card.img");
    QVERIFY(run("mkfs.fat -C -F 16 " + fat_image_ + " 16384"));
    for (const char* name : {"a.jpg", "b.JPG", "notes.txt", "song.mp3", "keep.png", "keep.doc"}) {
        const QString local = scratch_.filePath(QString::fromLatin1(name));
        QVERIFY(run("head -c 3000 /dev/urandom > " + local));
        QVERIFY(run("mcopy -i " + fat_image_ + " " + local + " ::/" + QString::fromLatin1(name)));
    }
    for (const char* name : {"a.jpg", "b.JPG", "notes.txt", "song.mp3"}) {
        QVERIFY(run("mdel -i " + fat_image_ + " ::/" + QString::fromLatin1(name)));
    }
    // A larger volume for the deep scan to take a while over.
    large_image_ = scratch_.filePath("large.img");
    QVERIFY(run("mkfs.fat -C -F 32 " + large_image_ + " 1048576"));
    GuiState::instance().images_to_attach = {fat_image_, large_image_};
}

void WizardTest::type_page_rules() {
    CFennickDlg window;
    CSelectStepDlg* wizard = window.select_page();
    CSelectTypeDlg* types = wizard->type_page();
    QVERIFY(wizard->next_button()->isEnabled());
    QCOMPARE(types->all_kinds_box()->state(), int(CCheckBoxEx::kTicked));

    click(types->all_kinds_box());  // clears all six
    for (FileKind kind : {FileKind::kGraphics, FileKind::kAudio, FileKind::kDocument, FileKind::kVideo,
                          FileKind::kEmail, FileKind::kOther}) {
        QCOMPARE(types->kind_box(kind)->state(), int(CCheckBoxEx::kUnticked));
    }
    QVERIFY(!wizard->next_button()->isEnabled());
    QCOMPARE(GuiState::instance().want_graphics, 0);

    click(types->kind_box(FileKind::kVideo));
    QVERIFY(wizard->next_button()->isEnabled());
    QCOMPARE(types->all_kinds_box()->state(), int(CCheckBoxEx::kUnticked));
    QCOMPARE(GuiState::instance().want_video, 1);
    QCOMPARE(GuiState::instance().want_audio, 0);

    click(types->all_kinds_box());  // all again
    QCOMPARE(GuiState::instance().want_audio, 1);
    QCOMPARE(types->all_kinds_box()->state(), int(CCheckBoxEx::kTicked));

    // Next and Back move between the steps; History only on the first.
    click(wizard->next_button());
    QCOMPARE(wizard->step(), 2);
    QVERIFY(!window.history_button()->isEnabled());
    QVERIFY(wizard->scan_button()->isVisible() || !window.isVisible());
    click(wizard->back_button());
    QCOMPARE(wizard->step(), 1);
    QVERIFY(window.history_button()->isEnabled());
}

void WizardTest::kind_lists() {
    struct Case {
        const char* extension;
        std::initializer_list<FileKind> kinds;
    };
    const Case cases[] = {
        {"WMA", {FileKind::kAudio, FileKind::kVideo}},
        {"aiff", {FileKind::kAudio, FileKind::kVideo}},
        {"jpg", {FileKind::kGraphics}},
        {"docx", {FileKind::kDocument}},
        {"pst", {FileKind::kEmail}},
        {"mp+", {FileKind::kAudio}},
        {"", {FileKind::kOther}},
        {"zip", {FileKind::kOther}},
        {"\t\t\t\t\t\t\t\t", {FileKind::kOther}},  // the groups' separators are no extension
    };
    const FileKind all[] = {FileKind::kGraphics, FileKind::kAudio, FileKind::kVideo,
                            FileKind::kDocument, FileKind::kEmail, FileKind::kOther};
    for (const Case& c : cases) {
        for (FileKind kind : all) {
            const bool expected = std::find(c.kinds.begin(), c.kinds.end(), kind) != c.kinds.end();
            QVERIFY2(is_kind(kind, QString::fromLatin1(c.extension)) == expected, c.extension);
        }
    }
    GuiState::instance().want_audio = 0;
    QVERIFY(!is_kind(FileKind::kAudio, QStringLiteral("mp3")));
    GuiState::instance().want_audio = 1;
}

void WizardTest::quick_scan_through_the_wizard_counts_the_wanted_files() {
    CFennickDlg window;
    window.show();
    CSelectStepDlg* wizard = window.select_page();
    click(wizard->type_page()->kind_box(FileKind::kAudio));  // songs are not wanted
    click(wizard->next_button());
    CDiskInfoWidget* tile = tile_of_device(wizard->location_page(), 0);
    QVERIFY(tile != nullptr);
    QVERIFY(tile->tile().label.endsWith(QStringLiteral("(FAT16)")));
    click(tile);
    QVERIFY(tile->checked());
    QCOMPARE(wizard->location_page()->location_kind(), int(kPartitionTile));
    click(wizard->scan_button());

    QVERIFY(window.results_page()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(window.results_page()->progress_panel()->finished(), 30000);
    // The deleted pictures and the text; the song is left out, the live files
    // are not what a quick scan lists.
    QCOMPARE(window.results_page()->file_count(), 3);
    QVERIFY(window.results_shown());
    QVERIFY(!window.scan_live());
    QCOMPARE(window.deep_scan_offers(), 0);
    QVERIFY(window.results_page()->deep_scan_button()->isVisible());
    click(wizard->type_page()->kind_box(FileKind::kAudio));
}

void WizardTest::pause_holds_a_deep_scan_and_stop_ends_it_with_results() {
    CFennickDlg window;
    window.show();
    QVERIFY(start_scan_of(window, 1, 2));
    CScanStepDlg* panel = window.results_page()->progress_panel();
    click(panel->pause_button());
    QVERIFY(panel->continue_button()->isVisible());
    QCOMPARE(window.current_scan_control()->get_state(window.current_scan_control()), uint32_t(QV_SCAN_PAUSED));
    // Paused, the scan does not end.
    QTest::qWait(1500);
    QVERIFY(!panel->finished());

    click(panel->continue_button());
    QVERIFY(panel->pause_button()->isVisible());
    // Stop, then Stop in the question: the scan ends and its results show.
    panel->set_asker([](int mode) { return mode == CSaveMsgDlg::kStopPressed ? int(CSaveMsgDlg::kStop) : 0; });
    click(panel->stop_button());
    QTRY_VERIFY_WITH_TIMEOUT(panel->finished(), 30000);
    QVERIFY(window.results_shown());
    QCOMPARE(GuiState::instance().user_stopped, 0);  // cleared by the finished notice
    QCOMPARE(window.deep_scan_offers(), 0);
}

void WizardTest::save_then_home_ends_the_paused_scan_and_stays_home() {
    CFennickDlg window;
    window.show();
    QVERIFY(start_scan_of(window, 1, 2));
    int saves = 0;
    window.results_page()->set_export([&saves] {
        ++saves;
        GuiState::instance().imported = 1;  // as a save does
    });
    CScanStepDlg* panel = window.results_page()->progress_panel();
    panel->set_asker([](int) { return int(CSaveMsgDlg::kSave); });
    click(panel->stop_button());
    QCOMPARE(saves, 1);
    // The results show while the scan stays paused in the engine.
    QTRY_VERIFY(window.results_shown() && !window.scan_live());
    scan_control* control = window.current_scan_control();
    QVERIFY(control != nullptr);
    QCOMPARE(control->get_state(control), uint32_t(QV_SCAN_PAUSED));

    // Home: no question after the save; the scan is stopped and waited for,
    // and its late finished notice does not bring the results back.
    click(window.results_page()->home_button());
    QVERIFY(window.current_scan_control() == nullptr);
    QTRY_VERIFY(window.select_page()->isVisible());
    QTest::qWait(300);
    QVERIFY(window.select_page()->isVisible());
    QVERIFY(!window.results_shown());
}

void WizardTest::state_file_names() {
    const QDateTime march(QDate(2017, 3, 5), QTime(14, 7, 9));
    QCOMPARE(scan_state_files::proposed_name(QStringLiteral("?"), march),
             QStringLiteral("Drive UnKown_ 3- 5-2017 at 14_ 7_ 9.res"));
    QCOMPARE(scan_state_files::proposed_name(QStringLiteral("/media/card"), march),
             QStringLiteral("Drive _media_card_ 3- 5-2017 at 14_ 7_ 9.res"));
    const struct {
        const char* typed;
        const char* saved;
    } names[] = {{"state.RES", "state.RES.res"},
                 {"state", "state.res"},
                 {"state.res", "state.res"},
                 {"/home/a.b/state", "/home/a.b/state.res"}};
    for (const auto& name : names) {
        QCOMPARE(scan_state_files::with_res_extension(QString::fromLatin1(name.typed)),
                 QString::fromLatin1(name.saved));
    }
}

void WizardTest::saved_result_loads_again_with_the_same_files() {
    // Every message box of this test is closed as soon as it shows.
    QTimer closer;
    connect(&closer, &QTimer::timeout, [] {
        if (QWidget* box = QApplication::activeModalWidget()) box->close();
    });
    closer.start(50);

    CFennickDlg window;
    window.show();
    CSelectLocalDlg* location = window.select_page()->location_page();
    click(tile_of_device(location, 0));
    QVERIFY(location->choose_target());
    // The result an earlier test left in the engine goes, as Home does it.
    ui_partition_interface* partitions = GuiState::instance().partition_iface;
    partitions->qv_free_file_system_data(partitions->par_info_of(GuiState::instance().current_partition));
    window.switch_page(CFennickDlg::kScanning);
    QVERIFY(window.start_scan());
    CScanStepDlg* panel = window.results_page()->progress_panel();
    QTRY_VERIFY_WITH_TIMEOUT(panel->finished(), 30000);
    const int found = window.results_page()->file_count();
    QCOMPARE(found, 4);  // the four deleted files, every kind wanted

    const QString saved = scratch_.filePath("card");
    QVERIFY(scan_state_files::save_result(saved, &window));
    QVERIFY(QFileInfo(saved + ".res").size() > 0);
    QCOMPARE(GuiState::instance().imported, 1);
    // Home: back to the start (no question after a save), the result freed.
    click(window.results_page()->home_button());
    QTRY_VERIFY(window.select_page()->isVisible());

    // Missing files and files of no attached partition are refused.
    QVERIFY(!window.import_scan_state(scratch_.filePath("missing.res")));
    QFile other(scratch_.filePath("other.res"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write("not a scan-state file");
    other.close();
    QVERIFY(!window.import_scan_state(other.fileName()));

    QVERIFY(window.import_scan_state(saved + ".res"));
    QCOMPARE(GuiState::instance().from_import, 1);
    QTRY_VERIFY_WITH_TIMEOUT(panel->finished(), 30000);
    QCOMPARE(window.results_page()->file_count(), found);
    QCOMPARE(window.deep_scan_offers(), 0);
    QVERIFY(!window.results_page()->deep_scan_button()->isVisible());

    // The command line loads what the GUI saved, and the other way round.
    QProcess cli;
    cli.start(QStringLiteral(FENNICK_CLI), {"--image", fat_image_, "load", saved + ".res", "--json"});
    QVERIFY(cli.waitForFinished(30000));
    QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());
    const QByteArray listing = cli.readAllStandardOutput();
    QCOMPARE(listing.count("\"type\": \"deleted_file\""), found);
    const QString from_cli = scratch_.filePath("from-cli.res");
    cli.start(QStringLiteral(FENNICK_CLI), {"--image", fat_image_, "scan", "--disk", "0", "--partition", "0", "--save",
                                            from_cli});
    QVERIFY(cli.waitForFinished(30000));
    QCOMPARE(cli.exitCode(), 0);
    click(window.results_page()->home_button());
    QTRY_VERIFY(window.select_page()->isVisible());
    QVERIFY(window.import_scan_state(from_cli));
    QTRY_VERIFY_WITH_TIMEOUT(panel->finished(), 30000);
    QCOMPARE(window.results_page()->file_count(), 6);  // the command line's scan also lists the live files
}

QTEST_MAIN(WizardTest)
#include "wizard_test.moc"
