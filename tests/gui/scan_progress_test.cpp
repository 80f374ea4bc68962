// The scan's progress panel and its stop question on the offscreen platform:
// the rules behind the bar, the remaining time and the size texts; the
// translator-safe filling of text formats; the stop procedure's calls into
// the scan control for every answer; the controls of the two views; the
// question's modes and answers; and texts that fit without overlapping in
// English and German.
#include <QApplication>
#include <QDirIterator>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <limits>

#include "CImageButton.h"
#include "CMessageDlg.h"
#include "CNoFlashStatic.h"
#include "CPNGSlider.h"
#include "CSaveMsgDlg.h"
#include "CScanStepDlg.h"
#include "CStaticLink.h"
#include "gui_state.h"
#include "language.h"
#include "program_folder.h"
#include "scan_progress_rules.h"
#include "text_format.h"

namespace {

// A copy of the installed resources: selecting a language writes the choice
// into the language list, which must not touch the source tree.
void copy_tree(const QString& from, const QString& to, const QStringList& leave_out = {}) {
    // Only files are listed, so a folder without files is not recreated in the copy.
    QDirIterator files(from, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString source = files.next();
        // The bare file name is compared, without its path and minding case, so a name in
        // leave_out is skipped in whatever subfolder it lies.
        if (leave_out.contains(QFileInfo(source).fileName())) continue;
        // Cutting off the length of from leaves the path below it with its leading slash: from
        // "/res", the file "/res/a/b.png" becomes to + "/a/b.png". Both folders must therefore be
        // given without a slash at the end.
        const QString target = to + source.mid(from.size());
        // QFile::copy makes no folders and does not replace an existing file, so the target's
        // folder has to exist first and the copy should start from an empty one.
        QDir().mkpath(QFileInfo(target).path());
        QFile::copy(source, target);
    }
}

// A scan control without an engine: it records the calls made on it, in
// order, and whether they came with the table they belong to.
QStringList g_calls;
// The table the running test handed to its panel. It points at a local variable of that test, so
// each test that uses a control sets it anew. It is only compared, never read through.
scan_control* g_expected = nullptr;

// A call that arrives with another table is written down as "wrong table" instead of its name, so
// the comparison of g_calls with the expected list fails and shows where it came.
void record(scan_control* control, const char* call) {
    g_calls << (control == g_expected ? QString::fromLatin1(call) : QStringLiteral("wrong table"));
}

// The table's entries are plain function pointers, so the lambdas capture nothing and report
// through g_calls and g_expected. The table is returned by value: the caller must keep it in a
// variable and set g_expected to the address of that variable.
scan_control recording_control() {
    scan_control control{};
    // Asking for the state leaves no entry in g_calls, so the expected lists hold commands only
    // and do not depend on how often the panel asks.
    control.get_state = [](scan_control*) -> uint32_t { return 0; };
    control.qv_set_scan_stop = [](scan_control* c) { record(c, "stop"); };
    control.qv_set_scan_paly = [](scan_control* c) { record(c, "play"); };
    control.qv_set_scan_pause = [](scan_control* c) { record(c, "pause"); };
    // None of the expected lists contains "destroy", so a panel that destroyed the control before
    // the lists are compared would fail the test.
    control.destroy = [](scan_control* c) {
        record(c, "destroy");
        return 1;
    };
    return control;
}

// Whether a label shows all of its text: its width holds the text on one
// line, or, when it wraps, its height holds all the lines.
bool text_fits(const QLabel* label) {
    const QFontMetrics metrics(label->font());
    if (label->wordWrap()) {
        // The rectangle has the label's width and far more height than a label needs, so the text
        // wraps as it does in the label and the result's height is what all its lines take.
        const QRect needed = metrics.boundingRect(QRect(0, 0, label->width(), 10000), Qt::TextWordWrap, label->text());
        return needed.height() <= label->height();
    }
    // Both directions count here: a single line can be cut off at the side or, with a font too
    // tall for the label, at the top and bottom.
    return metrics.horizontalAdvance(label->text()) <= label->width() && metrics.height() <= label->height();
}

// The first two visible controls that overlap, by name; empty when none do.
QString overlaps(QWidget* window, const QList<QPair<QString, QWidget*>>& controls) {
    // j starts after i, so each pair is looked at once and a control is never compared with
    // itself.
    for (int i = 0; i < controls.size(); ++i) {
        for (int j = i + 1; j < controls.size(); ++j) {
            QWidget* a = controls[i].second;
            QWidget* b = controls[j].second;
            // isVisibleTo asks whether a control would show if the window did, so controls hidden
            // by the current view drop out even when the window itself is not on screen.
            if (!a->isVisibleTo(window) || !b->isVisibleTo(window)) continue;
            // geometry() is relative to the parent widget, so the comparison holds only for
            // controls with the same parent. Controls that merely touch at their edges do not
            // intersect.
            if (a->geometry().intersects(b->geometry())) return controls[i].first + " / " + controls[j].first;
        }
    }
    return QString();
}

}  // namespace

// The cases share state of the whole process: the GuiState, the recorded calls, the program folder
// and the chosen language. init() resets the first two before each case. A case that changes the
// folder or the language has to put back folder_ and English itself, or the cases after it read
// the wrong texts.
class ScanProgressTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    // The program folder is given up here because folder_ deletes its directory when the test
    // object goes.
    void cleanupTestCase() { skin::set_program_folder(QString()); }
    // Qt Test runs this before each test function, but not between the rounds of a loop inside
    // one. Tests that go through several cases with a control or a flag therefore call it
    // themselves.
    void init() {
        GuiState& state = GuiState::instance();
        state.user_stopped = 0;
        state.close_pending = 0;
        state.imported = 0;
        g_calls.clear();
    }

    void bar_never_shows_0_99_or_100_while_scanning();
    void remaining_time_is_reckoned_from_the_shown_percent();
    void sizes_are_written_in_their_unit_and_huge_ones_not_counted();
    void formats_are_filled_by_type_and_never_trusted();
    void stop_procedure_calls_the_control_as_each_answer_says();
    void pause_and_continue_switch_the_scan_buttons_and_the_animation();
    void views_show_their_controls_and_count_afresh();
    void export_link_and_search_box_report_to_the_results_page();
    void language_change_reaches_the_panel_texts();
    void missing_button_images_are_reported_once();
    void question_modes_place_their_buttons_and_return_the_answer();
    void texts_fit_and_nothing_overlaps_in_both_languages();

private:
    // Both directories are members so that they last through all the cases. QTemporaryDir removes
    // its directory when it is destroyed.
    QTemporaryDir state_;
    QTemporaryDir folder_;
};

void ScanProgressTest::initTestCase() {
    // The activity log of the windows made here goes to a scratch folder.
    qputenv("XDG_STATE_HOME", QFile::encodeName(state_.path()));
    // The order matters: the copy must be complete before it becomes the program folder, and it
    // must be the program folder before a language is selected, because selecting reads and writes
    // the list there.
    copy_tree(FENNICK_RES, folder_.path());
    skin::set_program_folder(folder_.path());
    reset_language_state();
    QVERIFY(select_language(9));
}

// Three ranges are checked. Up to 1 both the bar and the shown percent are 1; from 2 to 97 both
// follow the notice; from 98 on the bar stands at 98 and the shown percent keeps its earlier
// value. So 250 after 7 gives a bar of 98 and a shown percent of 7.
void ScanProgressTest::bar_never_shows_0_99_or_100_while_scanning() {
    const struct {
        int percent, shown_before, bar, shown_after;
    } cases[] = {
        {-5, 30, 1, 1},   {0, 30, 1, 1},    {1, 30, 1, 1},    {2, 30, 2, 2},     {50, 30, 50, 50},
        {97, 30, 97, 97}, {98, 40, 98, 40}, {99, 40, 98, 40}, {100, 40, 98, 40}, {250, 7, 98, 7},
    };
    for (const auto& c : cases) {
        const scan_progress::BarStep step = scan_progress::bar_step(c.percent, c.shown_before);
        const QByteArray name = QByteArray::number(c.percent);
        QVERIFY2(step.bar == c.bar, name);
        QVERIFY2(step.shown == c.shown_after, name);
        // bar_position must give the same bar as bar_step, so the two functions cannot drift
        // apart.
        QVERIFY2(scan_progress::bar_position(c.percent, c.shown_before) == c.bar, name);
    }

    // The panel keeps the shown percent of the last notice from 2 to 97.
    CScanStepDlg panel;
    panel.scanning_view();
    QCOMPARE(panel.bar()->position(), 1);
    QCOMPARE(panel.shown_percent(), 1);
    panel.show_progress(40);
    // A notice of 100 moves the bar to 98 but leaves the shown percent at 40, which is what the
    // remaining time is reckoned from.
    panel.show_progress(100);
    QCOMPARE(panel.bar()->position(), 98);
    QCOMPARE(panel.shown_percent(), 40);
    // The shown percent may also go down: a notice of 0 after 40 takes both values back to 1.
    panel.show_progress(0);
    QCOMPARE(panel.bar()->position(), 1);
    QCOMPARE(panel.shown_percent(), 1);
}

// The estimate is reckoned anew when the percent differs from that of the last tick: elapsed
// seconds divided by the percent, in whole numbers, times the percent still to go, and at least 1.
// While the percent stays the same, each tick adds one second instead.
void ScanProgressTest::remaining_time_is_reckoned_from_the_shown_percent() {
    using scan_progress::Clock;
    {
        // The bar at 1 until the first notice: the first second reckons 99 s,
        // then the estimate grows by a second a second.
        Clock clock;
        scan_progress::tick(clock, 1);
        QCOMPARE(clock.estimate, 99);
        QCOMPARE(clock.change_time, 1);
        // The first tick gave 1 / 1 * 99 = 99. Four more at the same percent add one each, giving
        // 103 after 5 seconds, and change_time stays at the second in which the percent last
        // changed.
        for (int i = 0; i < 4; ++i) scan_progress::tick(clock, 1);
        QCOMPARE(clock.estimate, 103);
        QCOMPARE(clock.elapsed, 5);
        QCOMPARE(clock.change_time, 1);
    }
    {
        // Seconds per percent in whole seconds first: 99 s at 50 % is 1 s a
        // percent, 50 s to go (not 99); less than a second a percent is 0,
        // shown as 1.
        Clock clock{98, 7, 30, 98};
        scan_progress::tick(clock, 50);
        QCOMPARE(clock.estimate, 50);
        QCOMPARE(clock.last_percent, 50);
        // The tick counts its own second before it reckons, so 98 seconds become 99 and that is
        // the time noted for the change.
        QCOMPARE(clock.change_time, 99);
        Clock early{9, 3, 1, 1};
        // Here 9 + 1 = 10 seconds at 50 percent give 10 / 50 = 0 whole seconds a percent, so the
        // product is 0 and is raised to 1.
        scan_progress::tick(early, 50);
        QCOMPARE(early.estimate, 1);
    }
    {
        // 3725 splits into 1 * 3600 + 2 * 60 + 5. The last time written out is one second short of
        // 25 hours; from 25 hours on the fixed text stands instead. The English texts are compared
        // letter by letter, so a change in the language list needs the same change here.
        const struct {
            std::int32_t estimate;
            const char* text;
        } cases[] = {
            {0, "Remaining Time: 0 hour 0 min 0 sec"},
            {60, "Remaining Time: 0 hour 1 min 0 sec"},
            {3725, "Remaining Time: 1 hour 2 min 5 sec"},
            {25 * 3600 - 1, "Remaining Time: 24 hour 59 min 59 sec"},
            {25 * 3600, "Remaining Time: Unkown"},
            {std::numeric_limits<std::int32_t>::max(), "Remaining Time: Unkown"},
        };
        for (const auto& c : cases) {
            Clock clock;
            clock.estimate = c.estimate;
            QCOMPARE(scan_progress::remaining_text(clock), QString::fromUtf8(c.text));
        }
    }

    // The panel's clock takes the shown percent: 59 s at 1, then the bar at
    // 40 and a notice of 99 that leaves it at 40; at 60 s 60 s are left, 10 s
    // later 70.
    CScanStepDlg panel;
    panel.scanning_view();
    // Until the first tick there is no estimate, and the label carries a text of its own from the
    // language list.
    QCOMPARE(panel.remaining_label()->text(), get_text(2064));
    for (int i = 0; i < 59; ++i) panel.tick();
    panel.show_progress(40);
    panel.show_progress(99);
    // This is second 60, with 40 as the shown percent: 60 / 40 = 1 whole second a percent, times
    // the 60 percent to go, is 60. Had the clock taken the bar's 98 after the notice of 99, the
    // result would have been 1.
    panel.tick();
    QCOMPARE(panel.clock().estimate, 60);
    QCOMPARE(panel.remaining_label()->text(), QStringLiteral("Remaining Time: 0 hour 1 min 0 sec"));
    // The percent stays at 40, so ten ticks only add ten seconds: 60 + 10 = 70, written as 1 min
    // 10 sec.
    for (int i = 0; i < 10; ++i) panel.tick();
    QCOMPARE(panel.clock().estimate, 70);
    QCOMPARE(panel.remaining_label()->text(), QStringLiteral("Remaining Time: 0 hour 1 min 10 sec"));
    QCOMPARE(panel.remaining_text(), panel.remaining_label()->text());

    // A new scan starts the clock from zero.
    panel.scanning_view();
    QCOMPARE(panel.clock().elapsed, 0);
    QCOMPARE(panel.clock().estimate, 0);
    QCOMPARE(panel.clock().last_percent, 0);
    QCOMPARE(panel.remaining_label()->text(), get_text(2064));
}

// A unit is left only when its limit is passed, not when it is reached: 1024 is still written in
// bytes and 1025 is the first in KB, with 1025 / 1024 shown as 1.00. The same holds at the steps
// to MB and GB.
void ScanProgressTest::sizes_are_written_in_their_unit_and_huge_ones_not_counted() {
    // The 1 is made a quint64 before the shift, because shifting a plain int by 40 bits is
    // undefined.
    constexpr quint64 kTiB = quint64{1} << 40;
    const struct {
        quint64 bytes;
        const char* text;
        const char* bracketed;
        quint64 counted;
    } cases[] = {
        {0, "0 Byte", "(0 Byte)", 0},
        {1024, "1024 Byte", "(1024 Byte)", 1024},
        {1025, "1.00 KB", "(1.00 KB)", 1025},
        {1536, "1.50 KB", "(1.50 KB)", 1536},
        {1048576, "1024.00 KB", "(1024.00 KB)", 1048576},
        {1048577, "1.00 MB", "(1.00 MB)", 1048577},
        {1073741824, "1024.00 MB", "(1024.00 MB)", 1073741824},
        {1073741825, "1.00 GB", "(1.00 GB)", 1073741825},
        {1610612736, "1.50 GB", "(1.50 GB)", 1610612736},
        {kTiB + 1023, "1024.00 GB", "(1024.00 GB)", kTiB + 1023},  // 1 TiB in whole KiB: still believed
        {kTiB + 1024, "1099511628800 Byte", "(1099511628800 Byte)", 0},
        {std::numeric_limits<quint64>::max(), "18446744073709551615 Byte", "(18446744073709551615 Byte)", 0},
    };
    // The upper limit is tested in whole KiB. One TiB plus 1023 bytes is still 1073741824 KiB and
    // counts in full; one byte more makes another KiB, so the size is written in plain bytes and
    // counted as 0.
    for (const auto& c : cases) {
        const QByteArray name = QByteArray::number(c.bytes);
        QVERIFY2(scan_progress::size_text(c.bytes) == QString::fromLatin1(c.text), name);
        QVERIFY2(scan_progress::bracketed_size_text(c.bytes) == QString::fromLatin1(c.bracketed), name);
        QVERIFY2(scan_progress::counted_size(c.bytes) == c.counted, name);
    }
    // The size comes into the sentence with its brackets already on: 1536 gives "(1.50 KB)",
    // placed directly after "file(s)".
    QCOMPARE(scan_progress::summary_text(3, 1536), QStringLiteral("We found 3 file(s)(1.50 KB)."));

    // The panel adds what counted_size lets through, and counts files apart.
    CScanStepDlg panel;
    panel.scanning_view();
    // The size in the middle lies above the limit and adds 0, so the total is 100 + 0 + 50 = 150,
    // while all three files are counted.
    for (quint64 size : {quint64{100}, kTiB * 2, quint64{50}}) {
        panel.count_file();
        panel.add_size(size);
    }
    QCOMPARE(panel.total_size(), quint64{150});
    QCOMPARE(panel.file_count(), 3);
    QCOMPARE(panel.count_label()->text(), QStringLiteral("3 Files"));
}

void ScanProgressTest::formats_are_filled_by_type_and_never_trusted() {
    const QString text = QStringLiteral("x");
    // The values are taken in order, one for each conversion that is carried out. A conversion
    // left as written uses up no value, which is why "%n%d" with 9 gives "%n9" and the 3 reaches
    // the last "%d" after the two starred ones. Values left over are ignored. Numbers keep their
    // full width whatever length letter stands before the conversion.
    const struct {
        const char* format;
        // An initializer_list only refers to its values. Written in place in this table, the
        // values live as long as the table; a list handed in from a function would refer to values
        // already gone.
        std::initializer_list<TextArg> args;
        const char* expected;
    } cases[] = {
        {"Remaining Time: %d hour %d min %d sec", {1, 2, 3}, "Remaining Time: 1 hour 2 min 3 sec"},
        {"We found %d file(s)%s.", {7, QStringLiteral("(1.00 KB)")}, "We found 7 file(s)(1.00 KB)."},
        // Each conversion reads the value as the kind it prints.
        {"%s|%d|%d|%.1f", {12, QStringLiteral("34"), 5.9, 2}, "12|34|5|2.0"},
        {"%d", {std::numeric_limits<unsigned long long>::max()}, "18446744073709551615"},
        {"%ld %lld %hd %zu", {1, 2, 3, 4}, "1 2 3 4"},
        {"[%5d][%-5d][%05.1f][%x][%X][%o][%c]",
         {42, 42, 3.14159, 255, 255, 8, 65},
         "[   42][42   ][003.1][ff][FF][10][A]"},
        {"[%-4s][%4s][%.2s]", {text, text, QStringLiteral("abc")}, "[x   ][   x][ab]"},
        {"100%% of %d", {5}, "100% of 5"},
        // Conversions without a value, read from a value, or unknown stay as written.
        {"%d and %d", {1}, "1 and %d"},
        {"%n%d", {9}, "%n9"},
        {"%*d|%.*f|%d", {3}, "%*d|%.*f|3"},
        {"%q!", {1}, "%q!"},
        {"end %", {1}, "end %"},
        {"%s", {}, "%s"},
        {"%d", {1, 2, 3}, "1"},
    };
    for (const auto& c : cases) {
        QCOMPARE(format_text(QString::fromUtf8(c.format), c.args), QString::fromUtf8(c.expected));
    }
    // Widths and precisions are capped, so a text cannot ask for megabytes.
    QCOMPARE(format_text(QStringLiteral("%99999999999d"), {1}).size(), 64);
    // The length is made up of the "1", the point and 32 decimals, 32 being the cap on precision.
    // The width in the line before is capped at 64.
    QCOMPARE(format_text(QStringLiteral("%.99999f"), {1.0}).size(), 2 + 32);
}

// Each round pauses the scan before the question and then follows the answer. Stop and No release
// the pause and then stop, Save leaves the scan paused, Cancel and the close button only release
// it. The timer runs on and the pause button returns only after those last two. Stop and Save set
// user_stopped; No, given while closing, does not.
void ScanProgressTest::stop_procedure_calls_the_control_as_each_answer_says() {
    GuiState& state = GuiState::instance();
    const struct {
        const char* name;
        int answer;
        bool close_pending;
        QStringList calls;
        int user_stopped;
        bool timer_running;
        bool continue_shown;
    } cases[] = {
        {"Stop", CSaveMsgDlg::kStop, false, {"pause", "play", "stop"}, 1, false, true},
        {"No while closing", CSaveMsgDlg::kNo, true, {"pause", "play", "stop"}, 0, false, true},
        {"Save", CSaveMsgDlg::kSave, false, {"pause"}, 1, false, true},
        {"Save while closing", CSaveMsgDlg::kSave, true, {"pause"}, 1, false, true},
        {"Cancel", CSaveMsgDlg::kCancel, false, {"pause", "play"}, 0, true, false},
        {"close button while closing", CSaveMsgDlg::kClosed, true, {"pause", "play"}, 0, true, false},
    };
    for (const auto& c : cases) {
        init();
        // The control is declared before the panel, so it is destroyed after it and the pointer
        // held by the panel stays valid to the end of the round.
        scan_control control = recording_control();
        g_expected = &control;
        CScanStepDlg panel;
        panel.set_scan_control(&control);
        panel.scanning_view();
        state.close_pending = c.close_pending ? 1 : 0;
        QList<int> modes;
        bool clock_stood = true;
        // The asker stands in for the modal question: it notes the mode it was called with and
        // whether the timer was stopped by then, and gives the answer of this case.
        panel.set_asker([&](int mode) {
            modes << mode;
            clock_stood = clock_stood && !panel.timer_running();
            return c.answer;
        });
        QCOMPARE(panel.stop_procedure(), c.answer);
        // The question must come exactly once, in mode 0 when a close is pending and in mode 1
        // otherwise.
        QVERIFY2(modes == QList<int>{c.close_pending ? 0 : 1}, c.name);
        QVERIFY2(clock_stood, c.name);  // no ticking while the user decides
        QVERIFY2(g_calls == c.calls, qPrintable(QString(c.name) + ": " + g_calls.join(',')));
        QVERIFY2(state.user_stopped == c.user_stopped, c.name);
        // A pending close is used up by every answer. Were it left set after Cancel, the next
        // press of Stop would ask in the mode meant for closing.
        QVERIFY2(state.close_pending == 0, c.name);
        QVERIFY2(panel.timer_running() == c.timer_running, c.name);
        // The panel is never shown in this test, so isVisible would be false throughout;
        // isVisibleTo tells which of the two buttons the panel would show.
        QVERIFY2(panel.continue_button()->isVisibleTo(&panel) == c.continue_shown, c.name);
        QVERIFY2(panel.pause_button()->isVisibleTo(&panel) == !c.continue_shown, c.name);
    }

    // The Stop button runs the procedure and hands the answer on.
    {
        init();
        scan_control control = recording_control();
        g_expected = &control;
        CScanStepDlg panel;
        panel.set_scan_control(&control);
        panel.scanning_view();
        panel.set_asker([](int) { return int(CSaveMsgDlg::kStop); });
        // The spy records only signals sent after it was made, so it has to exist before the
        // click.
        QSignalSpy answered(&panel, &CScanStepDlg::stop_answered);
        panel.stop_button()->click();
        QCOMPARE(answered.count(), 1);
        QCOMPARE(answered.at(0).at(0).toInt(), int(CSaveMsgDlg::kStop));
        QCOMPARE(g_calls, (QStringList{"pause", "play", "stop"}));
    }

    // Without a scan there is nothing to ask: the timer stops, a pending
    // close is taken, nothing else happens.
    {
        init();
        CScanStepDlg panel;
        panel.scanning_view();
        state.close_pending = 1;
        bool asked = false;
        // The answer 2 differs from the 0 expected from stop_procedure, so a question asked by
        // mistake would show in the result as well as in the flag.
        panel.set_asker([&](int) {
            asked = true;
            return 2;
        });
        QCOMPARE(panel.stop_procedure(), 0);
        QVERIFY(!asked);
        QVERIFY(!panel.timer_running());
        QCOMPARE(state.close_pending, 0);
        QCOMPARE(state.user_stopped, 0);
    }

    // A scan that ended while the question was open gets its pause released
    // but keeps its finished view.
    {
        init();
        scan_control control = recording_control();
        g_expected = &control;
        CScanStepDlg panel;
        panel.set_scan_control(&control);
        panel.scanning_view();
        // Ending the scan inside the asker puts finished_view between the pause and the handling
        // of the answer. Cancel would otherwise start the timer and bring back the pause button;
        // here it must do neither, while the "play" that belongs to the "pause" is still called.
        panel.set_asker([&](int) {
            panel.finished_view();
            return int(CSaveMsgDlg::kCancel);
        });
        QCOMPARE(panel.stop_procedure(), int(CSaveMsgDlg::kCancel));
        QVERIFY(!panel.timer_running());
        QVERIFY(!panel.pause_button()->isVisibleTo(&panel));
        QCOMPARE(g_calls, (QStringList{"pause", "play"}));
    }
}

void ScanProgressTest::pause_and_continue_switch_the_scan_buttons_and_the_animation() {
    scan_control control = recording_control();
    g_expected = &control;
    CScanStepDlg panel;
    panel.set_scan_control(&control);
    // The panel is really shown here, so isVisible can be used for the buttons.
    panel.show();
    panel.scanning_view();
    QCOMPARE(panel.movie()->state(), QMovie::Running);

    panel.pause_button()->click();
    QVERIFY(panel.continue_button()->isVisible());
    QVERIFY(!panel.pause_button()->isVisible());
    QVERIFY(panel.movie()->state() != QMovie::Running);
    QVERIFY(panel.timer_running());  // the clock goes on while paused

    panel.continue_button()->click();
    QVERIFY(panel.pause_button()->isVisible());
    QVERIFY(!panel.continue_button()->isVisible());
    QCOMPARE(panel.movie()->state(), QMovie::Running);
    QCOMPARE(g_calls, (QStringList{"pause", "play"}));

    // Without a control the buttons still switch.
    panel.set_scan_control(nullptr);
    // The count of calls stays at the two made before, so with no control set the pause changes
    // only the view.
    panel.pause();
    QVERIFY(panel.continue_button()->isVisible());
    QCOMPARE(g_calls.size(), 2);
}

void ScanProgressTest::views_show_their_controls_and_count_afresh() {
    GuiState& state = GuiState::instance();
    // The flag for an imported list decides one thing in the finished view, the export link: it
    // shows with 0 and stays hidden with 1.
    for (const int imported : {0, 1}) {
        init();
        state.imported = imported;
        CScanStepDlg panel;
        panel.show();
        panel.scanning_view();
        QVERIFY(panel.timer_running());
        QVERIFY(panel.bar()->isVisible());
        QVERIFY(panel.stop_button()->isVisible());
        QVERIFY(panel.pause_button()->isVisible());
        QVERIFY(!panel.continue_button()->isVisible());
        QVERIFY(panel.animation()->isVisible());
        QCOMPARE(panel.movie()->state(), QMovie::Running);
        QVERIFY(!panel.completed_picture()->isVisible());
        QVERIFY(!panel.export_link()->isVisible());
        QVERIFY(panel.remaining_label()->isVisible());
        QCOMPARE(panel.status_label()->text(), get_text(2063));
        QCOMPARE(panel.status_label()->pos(), QPoint(85, 10));
        QCOMPARE(panel.count_label()->text(), QStringLiteral("0 Files"));
        QCOMPARE(panel.remaining_label()->text(), get_text(2064));

        // Count and size come through separate calls. Two files with 1024 + 512 = 1536 bytes give
        // the "2 file(s)(1.50 KB)" expected in the finished view.
        panel.count_file();
        panel.add_size(1024);
        panel.count_file();
        panel.add_size(512);
        panel.finished_view();
        QVERIFY(!panel.timer_running());
        QVERIFY(!panel.bar()->isVisible());
        QVERIFY(!panel.stop_button()->isVisible());
        QVERIFY(!panel.pause_button()->isVisible());
        QVERIFY(!panel.continue_button()->isVisible());
        QVERIFY(!panel.remaining_label()->isVisible());
        QVERIFY(!panel.animation()->isVisible());
        QVERIFY(panel.movie()->state() != QMovie::Running);
        QVERIFY(panel.completed_picture()->isVisible());
        QCOMPARE(panel.export_link()->isVisible(), imported == 0);
        QCOMPARE(panel.status_label()->text(), get_text(2065));
        // The status label is used by both views and moved between them, from (85, 10) while
        // scanning to (80, 15) when finished, so each view has to set the position itself.
        QCOMPARE(panel.status_label()->pos(), QPoint(80, 15));
        QCOMPARE(panel.count_label()->text(), QStringLiteral("We found 2 file(s)(1.50 KB)."));
        QCOMPARE(panel.count_label()->pos(), QPoint(80, 35));

        // The next scan counts from nothing.
        panel.scanning_view();
        QCOMPARE(panel.file_count(), 0);
        QCOMPARE(panel.total_size(), quint64{0});
        QCOMPARE(panel.count_label()->text(), QStringLiteral("0 Files"));
        QVERIFY(!panel.completed_picture()->isVisible());
    }
}

void ScanProgressTest::export_link_and_search_box_report_to_the_results_page() {
    CScanStepDlg panel;
    panel.show();
    panel.finished_view();
    QSignalSpy exports(&panel, &CScanStepDlg::export_requested);
    QSignalSpy searches(&panel, &CScanStepDlg::search_requested);
    bool opened = false;
    // The opener replaces the opening of an address. It must not be reached, since a click on this
    // link is only to send export_requested.
    panel.export_link()->set_opener([&](const QUrl&) { return opened = true; });
    QTest::mouseClick(panel.export_link(), Qt::LeftButton);
    QCOMPARE(exports.count(), 1);
    QVERIFY(!opened);

    QLineEdit* box = panel.search_box();
    QCOMPARE(box->text(), get_text(2062));
    // The focus events are sent straight to the box, so the result does not depend on which window
    // the platform treats as active.
    QFocusEvent in(QEvent::FocusIn);
    QApplication::sendEvent(box, &in);
    // The hint is ordinary text in the box, so it has to be gone before typing or it would become
    // part of the searched name.
    QVERIFY(box->text().isEmpty());
    QTest::keyClicks(box, QStringLiteral("holiday"));
    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(searches.count(), 1);
    QCOMPARE(searches.at(0).at(0).toString(), QStringLiteral("holiday"));
    // Losing the focus after the search leaves the hint in the box, not the word typed before.
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(box, &out);
    QCOMPARE(box->text(), get_text(2062));
}

void ScanProgressTest::language_change_reaches_the_panel_texts() {
    CScanStepDlg panel;
    panel.scanning_view();
    panel.count_file();
    panel.finished_view();
    // The language changes while the panel is alive and in its finished view. No view is called
    // again, so the panel has to renew its texts by itself, including the sentence built from its
    // count and size.
    QVERIFY(select_language(7));
    // The result is kept in a variable and judged only after English is back. QVERIFY2 leaves the
    // function when it fails, and the cases after this one would then run in German.
    const bool german = panel.status_label()->text() == get_text(2065) &&
                        panel.count_label()->text() == QStringLiteral("1 Datei(en) gefunden(0 Byte).") &&
                        panel.search_box()->text() == get_text(2062) && panel.stop_button()->text() == get_text(3020) &&
                        panel.pause_button()->text() == get_text(3013);
    const QString shown = panel.status_label()->text() + " | " + panel.count_label()->text();
    QVERIFY(select_language(9));
    QVERIFY2(german, qPrintable(shown));
    QCOMPARE(panel.status_label()->text(), QStringLiteral("Scan completed"));
}

void ScanProgressTest::missing_button_images_are_reported_once() {
    QTemporaryDir folder;
    // Two button images are left out of this copy, yet one report is expected for both.
    copy_tree(FENNICK_RES, folder.path(), {"btn_Pause.png", "btn_stop.png"});
    skin::set_program_folder(folder.path());
    QStringList reported;
    // The report is a modal box: read it and close it.
    QTimer closer;
    // An open modal box runs its own event loop, in which this timer goes on firing. Without it
    // the test would wait for ever at the box.
    connect(&closer, &QTimer::timeout, this, [&] {
        if (auto* box = qobject_cast<CMessageDlg*>(QApplication::activeModalWidget())) {
            reported << box->text();
            box->done(CMessageDlg::kOk);
        }
    });
    closer.start(10);
    {
        CScanStepDlg panel;
        panel.scanning_view();
        // The continue button keeps its image, which shows that a missing image for one button
        // does not take away those of the others.
        QVERIFY(panel.continue_button()->has_image());
        QVERIFY(!panel.stop_button()->has_image());
    }
    closer.stop();
    // The folder is put back before the comparison, because QCOMPARE returns when it fails and the
    // local copy is deleted at the end of this function.
    skin::set_program_folder(folder_.path());
    QCOMPARE(reported, QStringList{"CFennickProjectDlg::InitButton()fail"});
}

void ScanProgressTest::question_modes_place_their_buttons_and_return_the_answer() {
    // Each row gives the text number, the label's place and width, and the x of the four buttons
    // in one mode. Which buttons a mode offers follows from the -1 entries alone; a new mode needs
    // a row here.
    const struct {
        int mode;
        int text;
        int label_x, label_width;
        int save_x, stop_x, no_x, cancel_x;  // -1: hidden
    } cases[] = {
        {CSaveMsgDlg::kClosing, 2028, 80, 375, 260, -1, 330, 400},
        {CSaveMsgDlg::kStopPressed, 2027, 80, 400, -1, 330, -1, 400},
        {CSaveMsgDlg::kLeavingResults, 2029, 80, 375, 340, -1, -1, 410},
    };
    for (const auto& c : cases) {
        CSaveMsgDlg question(c.mode);
        QCOMPARE(question.size(), QSize(510, 180));
        const QString message = question.message_label()->text();
        QCOMPARE(message, get_text(c.text));
        // The table's "\n" arrives as a line break.
        QVERIFY(message.contains('\n'));
        QVERIFY(!message.contains(QStringLiteral("\\n")));
        QCOMPARE(question.message_label()->x(), c.label_x);
        QCOMPARE(question.message_label()->width(), c.label_width);
        const QList<QPair<CImageButton*, int>> placed = {{question.save_button(), c.save_x},
                                                         {question.stop_button(), c.stop_x},
                                                         {question.no_button(), c.no_x},
                                                         {question.cancel_button(), c.cancel_x}};
        QList<QPair<CImageButton*, int>> shown;
        for (const auto& [button, x] : placed) {
            QCOMPARE(button->isVisibleTo(&question), x >= 0);
            if (x < 0) continue;
            QCOMPARE(button->pos(), QPoint(x, 125));
            shown.append({button, x});
        }
        QCOMPARE(question.close_button()->pos(), QPoint(470, 5));

        // Every shown button, the close button and Escape answer.
        const QList<QPair<std::function<void(CSaveMsgDlg&)>, int>> ways = {
            {[](CSaveMsgDlg& d) { d.save_button()->click(); }, CSaveMsgDlg::kSave},
            {[](CSaveMsgDlg& d) { d.stop_button()->click(); }, CSaveMsgDlg::kStop},
            {[](CSaveMsgDlg& d) { d.no_button()->click(); }, CSaveMsgDlg::kNo},
            {[](CSaveMsgDlg& d) { d.cancel_button()->click(); }, CSaveMsgDlg::kCancel},
            {[](CSaveMsgDlg& d) { d.close_button()->click(); }, CSaveMsgDlg::kClosed},
            {[](CSaveMsgDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }, CSaveMsgDlg::kClosed},
        };
        for (const auto& [press, answer] : ways) {
            // exec ends with one answer, so each way of answering gets a box of its own.
            CSaveMsgDlg asked(c.mode);
            // Cancel, the close button and Escape answer in every mode. The other three count only
            // where the row gives their button a place.
            const bool available = answer == CSaveMsgDlg::kClosed || (answer == CSaveMsgDlg::kSave && c.save_x >= 0) ||
                                   (answer == CSaveMsgDlg::kStop && c.stop_x >= 0) ||
                                   (answer == CSaveMsgDlg::kNo && c.no_x >= 0) || answer == CSaveMsgDlg::kCancel;
            if (!available) continue;
            // A timer of 0 ms fires once the event loop started by exec runs, so the press reaches
            // an open box. press is copied under its own name because a structured binding cannot
            // be captured directly in C++17.
            QTimer::singleShot(0, &asked, [&asked, press = press] { press(asked); });
            QCOMPARE(asked.exec(), answer);
        }
    }
}

void ScanProgressTest::texts_fit_and_nothing_overlaps_in_both_languages() {
    // English comes last, so the loop leaves the language as initTestCase set it.
    for (const int language : {7, 9}) {
        QVERIFY(select_language(language));
        const QByteArray where = language == 7 ? "German" : "English";
        for (int mode : {0, 1, 2}) {
            CSaveMsgDlg question(mode);
            CNoFlashStatic* label = question.message_label();
            QVERIFY2(text_fits(label), where + " mode " + QByteArray::number(mode));
            // The buttons stand at y 125, so the message has to end above them.
            QVERIFY2(label->geometry().bottom() < 125, where);
            QVERIFY2(label->y() >= 40, where);  // below the title band
            QVERIFY2(label->font().pixelSize() >= 11, where);
        }

        CScanStepDlg panel;
        panel.show();
        const QList<QPair<QString, QWidget*>> controls = {
            {"animation", panel.animation()},       {"completed", panel.completed_picture()},
            {"status", panel.status_label()},       {"count", panel.count_label()},
            {"remaining", panel.remaining_label()}, {"bar", panel.bar()},
            {"pause", panel.pause_button()},        {"continue", panel.continue_button()},
            {"stop", panel.stop_button()},          {"export", panel.export_link()},
            {"search", panel.search_box()},
        };
        // The longest texts each view shows.
        panel.scanning_view();
        // Five digits give the count label a long text to hold.
        for (int i = 0; i < 99999; ++i) panel.count_file();
        // These ticks run at a shown percent of 1. The next one, number 1763, comes at 2 percent:
        // 1763 / 2 = 881 whole seconds, times 98 is 86338 s, or 23 hours 58 min 58 sec. All three
        // numbers then have two digits, which makes the text as wide as a time below 25 hours gets
        // in digits.
        for (int i = 0; i < 1762; ++i) panel.tick();
        panel.show_progress(2);
        panel.tick();  // 1763 s / 2 % × 98 %
        QVERIFY2(panel.remaining_label()->text().contains("23"), qPrintable(panel.remaining_label()->text()));
        for (auto* label : {panel.status_label(), panel.count_label(), panel.remaining_label()}) {
            QVERIFY2(text_fits(label), where + ": " + label->text().toUtf8());
        }
        QVERIFY2(overlaps(&panel, controls).isEmpty(), where + " scanning: " + overlaps(&panel, controls).toUtf8());
        // Only direct children are taken, because their geometry is given in the panel's own
        // coordinates. That of a deeper child is relative to another widget and could not be
        // compared with the panel's rectangle.
        for (QWidget* control : panel.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (control->isVisibleTo(&panel)) QVERIFY2(panel.rect().contains(control->geometry()), where);
        }

        // This stays just below the step to GB and is written as "1023.00 MB", with four digits
        // before the point. The 99999 files counted above are still in the sentence.
        panel.add_size(1023ull * 1048576);
        panel.finished_view();
        // The remaining time is hidden in the finished view, so only the two other labels are
        // measured.
        for (auto* label : {panel.status_label(), panel.count_label()}) {
            QVERIFY2(text_fits(label), where + ": " + label->text().toUtf8());
        }
        QVERIFY2(overlaps(&panel, controls).isEmpty(), where + " finished: " + overlaps(&panel, controls).toUtf8());
    }
}

// QTEST_MAIN supplies main() with the application object the widgets need. The .moc file is
// included after it because the class with Q_OBJECT is defined in this source and not in a header.
QTEST_MAIN(ScanProgressTest)
#include "scan_progress_test.moc"
