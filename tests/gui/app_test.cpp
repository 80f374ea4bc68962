// The program's start-up pieces and main window on the offscreen platform:
// one instance at a time, the page switch, the deep-scan offer after an
// empty quick scan, engine notices moved to the GUI thread in order, the
// message box's fade, and the activity log's bounded queue.
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <thread>
#include <vector>

#include "CFennickDlg.h"
#include "CImageButton.h"
#include "CMessageDlg.h"
#include "activity_log.h"
#include "crash_report.h"
#include "engine_notices.h"
#include "gui_state.h"
#include "language.h"
#include "program_folder.h"
#include "single_instance.h"

// Qt Test runs the private slots in the order declared, with initTestCase before the first and
// cleanupTestCase after the last. GuiState is a single shared object, so values set by one test
// are still there in the next unless it sets them again.
class AppTest : public QObject {
    Q_OBJECT
private slots:
    // Must run before any window exists, since the windows rely on the log folder, the program
    // folder and the language state set here.
    void initTestCase() {
        // The activity log of the windows made here goes to a scratch folder.
        qputenv("XDG_STATE_HOME", QFile::encodeName(state_.path()));
        skin::set_program_folder(FENNICK_RES);
        reset_language_state();
    }
    void cleanupTestCase() { skin::set_program_folder(QString()); }
    void second_instance_is_refused_until_the_first_ends();
    void page_switch_shows_one_page_and_sets_the_flags();
    void empty_quick_scan_offers_a_deep_scan_once();
    void notices_from_an_engine_thread_arrive_in_order_on_the_gui_thread();
    void message_box_fades_out_unless_hovered();
    void activity_log_writes_events_and_drops_none_when_free();
    void crash_leaves_a_report_and_ends_by_its_signal();

private:
    QTemporaryDir state_;
};

// The inner scope ends the first two instances before a third tries the same folder, which shows
// that the lock goes with its holder.
void AppTest::second_instance_is_refused_until_the_first_ends() {
    QTemporaryDir folder;
    {
        SingleInstance first(folder.path());
        QVERIFY(first.acquired());
        SingleInstance second(folder.path());
        QVERIFY(!second.acquired());
        QVERIFY(second.held_by_another());
        QVERIFY(first.acquired());  // the first is untouched
    }
    SingleInstance after(folder.path());
    QVERIFY(after.acquired());

    // A link planted where the lock file goes is not followed.
    QTemporaryDir other;
    // The link has the lock file's name, including the user id, and points to a target that does
    // not exist. Opening through it would create the target, so its absence at the end shows that
    // the link was not followed.
    QVERIFY(QFile::link(other.filePath("target"), other.filePath(QStringLiteral("fennick-%1.lock").arg(getuid()))));
    SingleInstance planted(other.path());
    QVERIFY(!planted.acquired());
    // Failing to get the lock is kept apart from finding it held, so this case is not reported as
    // a running instance.
    QVERIFY(!planted.held_by_another());
    QVERIFY(!QFile::exists(other.filePath("target")));
}

void AppTest::page_switch_shows_one_page_and_sets_the_flags() {
    CFennickDlg window;
    window.show();
    GuiState& state = GuiState::instance();
    // One window and one GuiState serve all rows, so the order matters: each row starts from what
    // the row before it left.
    const struct {
        int kind;
        bool select, results, shown, live, history;
        int scan_view, from_import;
    } cases[] = {
        {CFennickDlg::kScanning, false, true, true, true, false, 1, 0},
        {CFennickDlg::kFinished, false, true, true, false, false, 0, 0},
        {CFennickDlg::kImporting, false, true, true, true, false, 1, 1},
        {CFennickDlg::kStart, true, false, false, false, true, 0, 1},
    };
    for (const auto& c : cases) {
        // The page change is only posted; nothing can be checked until the event loop has
        // delivered it.
        window.post_page(static_cast<CFennickDlg::PageKind>(c.kind));
        QCoreApplication::processEvents();
        QCOMPARE(window.select_page()->isVisible(), c.select);
        QCOMPARE(window.results_page()->isVisible(), c.results);
        QCOMPARE(window.results_shown(), c.shown);
        QCOMPARE(window.scan_live(), c.live);
        QCOMPARE(window.history_button()->isEnabled(), c.history);
        QCOMPARE(state.scan_view, c.scan_view);
        QCOMPARE(state.from_import, c.from_import);
    }
}

// An offer is expected only when all three conditions meet: quick mode, no import and no files
// found. Each other row breaks one of them.
void AppTest::empty_quick_scan_offers_a_deep_scan_once() {
    GuiState& state = GuiState::instance();
    const struct {
        const char* name;
        int scan_mode;
        bool import;
        int files;
        int offers;
    } cases[] = {
        {"empty quick scan", 1, false, 0, 1},
        {"quick scan with files", 1, false, 3, 0},
        {"empty deep scan", 2, false, 0, 0},
        {"empty import", 1, true, 0, 0},
    };
    for (const auto& c : cases) {
        CFennickDlg window;
        window.show();
        int files = c.files;
        int views_built = 0;
        window.set_results_hooks({[&] { return files; }, nullptr, [&] { ++views_built; }, nullptr});
        // The mode and the stop flag live in the shared state, so they are set again for each
        // window before its scan ends.
        state.scan_mode = c.scan_mode;
        state.user_stopped = 0;
        window.switch_page(c.import ? CFennickDlg::kImporting : CFennickDlg::kScanning);
        // The offer's message box closes itself; close it at once instead.
        connect(&window, &CFennickDlg::deep_scan_offered, this, [] {
            // The modal box runs its own event loop, so the zero timer fires once it is open.
            // Closing it directly here would come too early, as the box does not exist yet.
            QTimer::singleShot(0, [] {
                if (QWidget* box = QApplication::activeModalWidget()) box->close();
            });
        });
        qv_info_to_ui finished = {};
        // The notice kind sits above the low four bits of the code, hence the shift; the user
        // value tells the static callback which EngineNotices object is meant.
        finished.code = QV_NOTICE_FINISHED << 4;
        finished.user = window.notices()->user();
        EngineNotices::callback(&finished);
        // The page switch and the offer are posted one after the other.
        QTRY_VERIFY(!window.scan_live());
        // Gives the posted offer time to appear, and in the rows that expect none, gives a wrong
        // one time to show up.
        QTest::qWait(100);
        QCOMPARE(window.deep_scan_offers(), c.offers);
        // The results view is built only when no offer was made.
        QCOMPARE(views_built, c.offers == 0 ? 1 : 0);
        QVERIFY2(window.results_shown() && !window.scan_live(), c.name);
    }
}

void AppTest::notices_from_an_engine_thread_arrive_in_order_on_the_gui_thread() {
    EngineNotices notices;
    // The pointers to these elements act as the identity of each notice, so the vector must keep
    // its size while the engine thread runs.
    std::vector<qv_scan_file_info> nodes(5000);
    std::vector<qv_scan_file_info*> received;
    std::vector<int> percents;
    bool finished_after_all = false;
    int deliveries = 0;
    connect(&notices, &EngineNotices::nodes_found, this, [&](const std::vector<qv_scan_file_info*>& batch) {
        QCOMPARE(QThread::currentThread(), qApp->thread());
        received.insert(received.end(), batch.begin(), batch.end());
        ++deliveries;
    });
    connect(&notices, &EngineNotices::progress, this,
            [&](int percent, quint64, quint64) { percents.push_back(percent); });
    // Compares the counts at the moment the finish arrives, so it stays false if any node is still
    // on its way.
    connect(&notices, &EngineNotices::finished, this,
            [&](int) { finished_after_all = received.size() == nodes.size(); });
    std::thread engine([&] {
        for (size_t i = 0; i < nodes.size(); ++i) {
            qv_info_to_ui found = {};
            found.code = QV_NOTICE_FOUND << 4;
            found.user = notices.user();
            found.object = &nodes[i];
            EngineNotices::callback(&found);
            if (i % 1000 == 999) {
                qv_info_to_ui progress = {};
                progress.code = QV_NOTICE_PROGRESS << 4;
                progress.user = notices.user();
                progress.total = 3;
                // Sent after every 1000 nodes, with done at 1, 1, 2, 2 and 2, so the last
                // percentage comes from 2 of 3.
                progress.done = 1 + i / 2500;
                EngineNotices::callback(&progress);
            }
        }
        qv_info_to_ui finished = {};
        finished.code = QV_NOTICE_FINISHED << 4;
        finished.user = notices.user();
        EngineNotices::callback(&finished);
    });
    // The GUI thread is blocked here, so all 5000 nodes are queued before the first delivery; this
    // is what makes batching visible in the count of deliveries.
    engine.join();
    QTRY_VERIFY(finished_after_all);
    for (size_t i = 0; i < nodes.size(); ++i) QCOMPARE(received[i], &nodes[i]);
    QVERIFY(deliveries < 100);  // batched, not one wake-up per node
    QVERIFY(!percents.empty());
    QCOMPARE(percents.back(), 66);  // 2 of 3, truncated
    QCOMPARE(progress_percent(1, 3), 33);
    // A total of 0 gives 0 percent and no division by zero.
    QCOMPARE(progress_percent(5, 0), 0);
}

void AppTest::message_box_fades_out_unless_hovered() {
    {
        CMessageDlg box(QStringLiteral("Fades"), QString(), 0);
        box.show();
        QVERIFY(box.fading());
        // (255 - 50) / 3 ticks of 50 ms: about 3.5 s.
        QTRY_VERIFY_WITH_TIMEOUT(!box.isVisible(), 6000);
        // Fading away without a click counts as OK.
        QCOMPARE(box.result(), int(CMessageDlg::kOk));
    }
    {
        CMessageDlg box(QStringLiteral("Hovered"), QString(), 0);
        box.show();
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
        QApplication::sendEvent(&box, &enter);
        QVERIFY(!box.fading());
        QCOMPARE(box.opacity(), 255);
        // Longer than the whole fade of about 3.5 s, so a box that was still fading would be gone
        // by now.
        QTest::qWait(4000);
        QVERIFY(box.isVisible());
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&box, &leave);
        QVERIFY(box.fading());
    }
    {
        CMessageDlg box(QStringLiteral("Waits"), QString(), CMessageDlg::kWaitForClick | CMessageDlg::kYesNo);
        box.show();
        QVERIFY(!box.fading());
    }
    // Bit 0x08 turns the icon on and the bits in 0x30 choose which one: 0x30 with it is the error
    // icon, 0x30 alone gives none.
    QCOMPARE(CMessageDlg::icon_name(0x38), QStringLiteral("messageDlg/message_error.png"));
    QCOMPARE(CMessageDlg::icon_name(0x18), QStringLiteral("messageDlg/message_marning.png"));
    QCOMPARE(CMessageDlg::icon_name(0x28), QStringLiteral("messageDlg/message_finish.png"));
    QCOMPARE(CMessageDlg::icon_name(0x30), QString());  // no icon without 0x08
}

void AppTest::activity_log_writes_events_and_drops_none_when_free() {
    QTemporaryDir folder;
    const QString file = folder.filePath("activity.log");
    {
        ActivityLog log(file);
        for (int i = 0; i < 50; ++i) QVERIFY(log.record({kEventImport, 0, i, QStringLiteral("event %1").arg(i)}));
    }  // ending writes what is queued
    // Read only after the log object has ended, because its worker may still hold records until
    // then.
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(written.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 51);  // the worker's own start record, then the 50
    QVERIFY(lines.first().contains(" 10201 1 "));
    QVERIFY(lines.last().endsWith("10277 0 49 event 49"));
}

void AppTest::crash_leaves_a_report_and_ends_by_its_signal() {
    QCOMPARE(crash_report::report_path("/t", "151226192903"),
             QStringLiteral("/t/FennickPro_05050000_151226192903_D.dmp"));
    QTemporaryDir folder;
    // The crash happens in a child process so that the test survives it and can inspect how the
    // child ended.
    const pid_t child = fork();
    if (child == 0) {
        // Changes the environment of the child alone, and before registration, so the report lands
        // in the scratch folder.
        qputenv("TMPDIR", QFile::encodeName(folder.path()));
        crash_report::register_at_start();
        raise(SIGSEGV);
        // Ends the child without running destructors, which would otherwise delete the folder that
        // the parent still needs.
        _exit(0);  // not reached
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    // Death by the signal, not a normal exit, shows that writing the report does not hide the
    // crash from the parent.
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(WTERMSIG(status), SIGSEGV);
    // The middle of the name varies with the run, so it is matched by a wildcard.
    const QStringList reports = QDir(folder.path()).entryList({"FennickPro_05050000_*_D.dmp"});
    QCOMPARE(reports.size(), 1);
    QFile report(folder.filePath(reports.first()));
    QVERIFY(report.open(QIODevice::ReadOnly));
    QCOMPARE(report.readAll(), QByteArray("fennick ended on signal 11\n"));
}

// Supplies main with the application object the windows need. The moc output is included below
// because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(AppTest)
#include "app_test.moc"
