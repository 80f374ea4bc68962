// What the GUI tests that scan real images share: running a shell command
// (mkfs.fat, mtools), clicking a widget, and starting a scan of an attached
// image through the location page as the Scan button does.
#pragma once

#include <QTimer>
#include <QTreeWidgetItem>
#include <QtTest>
#include <cstdlib>

#include "CFennickDlg.h"
#include "CMessageDlg.h"
#include "CScanFileDlg.h"
#include "CScanStepDlg.h"
#include "CSelectLocalDlg.h"
#include "CSelectStepDlg.h"
#include "gui_state.h"
#include "location_tiles.h"
#include "operations.h"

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

// Scans device 0's first partition (mode 1 quick, 2 deep) and waits for the
// result. A result an earlier test left in the engine goes first, as Home
// does it.
inline void scan_first_image(CFennickDlg& window, int mode) {
    ui_partition_interface* partitions = GuiState::instance().partition_iface;
    CSelectLocalDlg* location = window.select_page()->location_page();
    click(tile_of_device(location, 0));
    QVERIFY(location->choose_target());
    partitions->qv_free_file_system_data(partitions->par_info_of(GuiState::instance().current_partition));
    GuiState::instance().scan_mode = mode;
    window.switch_page(CFennickDlg::kScanning);
    QVERIFY(window.start_scan());
    QTRY_VERIFY_WITH_TIMEOUT(window.results_page()->progress_panel()->finished(), 60000);
}

// The child of `item` whose text is `name`, or starts with it followed by "(".
inline QTreeWidgetItem* child_named(QTreeWidgetItem* item, const QString& name) {
    for (int i = 0; item != nullptr && i < item->childCount(); ++i) {
        const QString text = item->child(i)->text(0);
        if (text == name || text.startsWith(name + QLatin1Char('('))) return item->child(i);
    }
    return nullptr;
}

// Closes every message box as soon as it shows, keeping the last one's text.
class MessageCloser : public QObject {
public:
    MessageCloser() {
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<CMessageDlg*>(QApplication::activeModalWidget())) {
                last_text = box->text();
                box->close();
            }
        });
        timer_.start(20);
    }
    QString last_text;

private:
    QTimer timer_;
};

}  // namespace gui_scan_support
