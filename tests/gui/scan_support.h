// What the GUI tests that scan real images share: running a shell command
// (mkfs.fat, mtools), clicking a widget, and starting a scan of an attached
// image through the location page as the Scan button does.
#pragma once

#include <QtTest>
#include <cstdlib>

#include "CFennickDlg.h"
#include "CSelectLocalDlg.h"
#include "CSelectStepDlg.h"
#include "gui_state.h"
#include "location_tiles.h"

namespace gui_scan_support {

inline bool run(const QString& command) {
    // The command keeps its own redirections; only what it prints is dropped.
    const QByteArray line = "(export MTOOLS_SKIP_CHECK=1; " + command.toUtf8() + ") >/dev/null 2>&1";
    return std::system(line.constData()) == 0;
}

inline void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); }

// The tile of the first partition of device `device`.
inline CDiskInfoWidget* tile_of_device(CSelectLocalDlg* page, int device) {
    const int index = page->listing().first_tile_of_device.at(static_cast<size_t>(device));
    return index < 0 ? nullptr : page->disk_view()->tiles().at(static_cast<size_t>(index));
}

// Picks device `device`'s first partition on the location page and starts
// a scan of it (mode 1 quick, 2 deep) as the Scan and Deep Scan buttons do.
inline bool start_scan_of(CFennickDlg& window, int device, int mode) {
    CSelectLocalDlg* location = window.select_page()->location_page();
    click(tile_of_device(location, device));
    if (!location->choose_target()) return false;
    GuiState::instance().scan_mode = mode;
    window.switch_page(CFennickDlg::kScanning);
    return window.start_scan();
}

}  // namespace gui_scan_support
