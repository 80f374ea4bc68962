// Runs one scan through the GUI's own path (main window, location page,
// scan start, engine notices batched onto the GUI thread, node intake and
// progress panel) on the first partition of an image and prints the wall
// time from the start to the finished view. With --browse it then times
// the result browser: the fill of the largest group (its files counted and
// its first page listed), sorting that page by size, and switching views.
// Used by bench/gui_scan.py and bench/gui_browser.py; runs without a display
// on Qt's offscreen platform.
//
// usage: fennick-gui-bench IMAGE [--quick] [--browse]
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "CFennickDlg.h"
#include "CListCtrlEx.h"
#include "CScanFileDlg.h"
#include "CScanStepDlg.h"
#include "CSelectLocalDlg.h"
#include "CSelectStepDlg.h"
#include "ResultBrowser.h"
#include "gui_state.h"

namespace {

double milliseconds(const std::function<void()>& work) {
    QElapsedTimer clock;
    clock.start();
    work();
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

// The group of the current view with the most files.
QTreeWidgetItem* largest_group(ResultBrowser* browser, QTreeWidgetItem* item, size_t* most) {
    QTreeWidgetItem* best = nullptr;
    for (int i = 0; i < item->childCount(); ++i) {
        QTreeWidgetItem* child = item->child(i);
        const size_t count = browser->group_files(child).size();
        if (count > *most) {
            *most = count;
            best = child;
        }
        if (QTreeWidgetItem* deeper = largest_group(browser, child, most)) best = deeper;
    }
    return best;
}

void time_browser(ResultBrowser* browser, int files) {
    size_t most = 0;
    QTreeWidgetItem* group = largest_group(browser, browser->root(kTypeView), &most);
    const double fill = milliseconds([&] { browser->select_group(group); });
    const double sort = milliseconds([&] { browser->list()->sort_by_column(1); });
    double view_switch = 0;
    for (ResultView view : {kPathView, kTimeView, kTypeView}) {
        view_switch = std::max(view_switch, milliseconds([&] {
                                   browser->show_view(view);
                                   QCoreApplication::processEvents();
                               }));
    }
    std::printf(
        "{\"files\": %d, \"group_files\": %zu, \"page_fill_ms\": %.1f, \"sort_ms\": %.1f, "
        "\"view_switch_ms\": %.1f}\n",
        files, most, fill, sort, view_switch);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fennick-gui-bench IMAGE [--quick]\n");
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bool quick = false;
    bool browse = false;
    for (int i = 2; i < argc; ++i) {
        quick = quick || QByteArray(argv[i]) == "--quick";
        browse = browse || QByteArray(argv[i]) == "--browse";
    }
    GuiState& state = GuiState::instance();
    state.images_to_attach = {QString::fromLocal8Bit(argv[1])};

    CFennickDlg window;
    window.show();
    CSelectLocalDlg* location = window.select_page()->location_page();
    const int tile = location->listing().first_tile_of_device.at(0);
    if (tile < 0) {
        std::fprintf(stderr, "fennick-gui-bench: the image has no partition to scan\n");
        return 2;
    }
    location->disk_view()->select(tile);
    if (!location->choose_target()) return 2;
    state.scan_mode = quick ? 1 : 2;

    QElapsedTimer clock;
    clock.start();
    window.switch_page(CFennickDlg::kScanning);
    if (!window.start_scan()) return 2;
    CScanStepDlg* panel = window.results_page()->progress_panel();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!panel->finished()) return;
        poll.stop();
        std::printf("seconds %.3f files %d\n", static_cast<double>(clock.nsecsElapsed()) / 1e9, panel->file_count());
        if (browse) time_browser(window.results_page()->browser(), panel->file_count());
        std::fflush(stdout);
        window.close_now();
    });
    poll.start(5);
    return app.exec();
}
