// The files a recovery run copies, collected from the ticks of the view
// shown, with the folders they go into under the run folder:
// - search results: each ticked match, into the run folder itself;
// - the path view: each ticked folder as one folder named by its item,
//   directly under the run folder, holding the files directly in it;
// - the type and time views: "Graphic(n)/jpg(m)", "2026(n)/3 March(m)" and
//   "OtherDate(n)" for each ticked group, holding the group's files;
// - then files ticked one by one that no ticked item holds, into the run
//   folder itself.
// A file is collected once, however many ticks hold it.
#include <QSet>
#include <QTreeWidgetItem>
#include <functional>

#include "CTreeCtrlEx.h"
#include "ResultBrowser.h"
#include "found_node.h"
#include "result_list.h"

std::vector<RecoveryItem> ResultBrowser::recovery_items() const {
  std::vector<RecoveryItem> items;
  if (files_ == nullptr) return items;
  QSet<qv_scan_file_info*> taken;
  auto add = [&](qv_scan_file_info* node, const QStringList& folders) {
    if (taken.contains(node)) return;
    taken.insert(node);
    items.push_back({node, folders, node_name(files_, node)});
  };
  auto add_group = [&](const QTreeWidgetItem* item, const QStringList& folders) {
    visit_group(item, [&](qv_scan_file_info* node) {
      add(node, folders);
      return true;
    });
  };

  if (searching_view_) {
    const std::vector<qv_scan_file_info*> ticked = checked_files();
    const QSet<qv_scan_file_info*> ticked_set(ticked.begin(), ticked.end());
    for (qv_scan_file_info* node : matches_) {
      if (ticked_set.contains(node)) add(node, {});
    }
    return items;
  }

  QTreeWidgetItem* top = views_.root(view_);
  if (top != nullptr && view_ == kPathView) {
    std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) {
      if (CTreeCtrlEx::is_ticked(item)) add_group(item, {item->text(0)});
      for (int i = 0; i < item->childCount(); ++i) walk(item->child(i));
    };
    walk(top);
  } else if (top != nullptr) {
    for (int i = 0; i < top->childCount(); ++i) {
      QTreeWidgetItem* group = top->child(i);
      if (group->childCount() == 0) {  // "OtherDate": a group of its own
        if (CTreeCtrlEx::is_ticked(group)) add_group(group, {group->text(0)});
        continue;
      }
      for (int j = 0; j < group->childCount(); ++j) {
        QTreeWidgetItem* child = group->child(j);
        if (CTreeCtrlEx::is_ticked(child)) add_group(child, {group->text(0), child->text(0)});
      }
    }
  }
  // Files ticked one by one.
  for (qv_scan_file_info* node : ticked_rows_) add(node, {});
  return items;
}
