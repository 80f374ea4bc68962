// Runs one scan through the GUI's own path (main window, location page,
// scan start, engine notices batched onto the GUI thread, node intake and
// progress panel) on the first partition of an image and prints the wall
// time from the start to the finished view. Used by bench/gui_scan.py;
// runs without a display on Qt's offscreen platform.
//
// usage: fennick-gui-bench IMAGE [--quick]
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>

#include "CFennickDlg.h"
#include "CScanFileDlg.h"
#include "CScanStepDlg.h"
#include "CSelectLocalDlg.h"
#include "CSelectStepDlg.h"
#include "gui_state.h"

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fennick-gui-bench IMAGE [--quick]\n");
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool quick = argc > 2 && QByteArray(argv[2]) == "--quick";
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
        std::printf("seconds %.3f files %d\n", static_cast<double>(clock.nsecsElapsed()) / 1e9, panel->file_count());
        std::fflush(stdout);
        window.close_now();
    });
    poll.start(5);
    return app.exec();
}
