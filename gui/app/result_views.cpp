/*
 * Builds three trees of scan results, while the engine behind the file interface keeps the folders
 * those trees stand for. A reset binds the file interface and makes the roots, so it has to come
 * before any file is added; the counts are written once the files are in. Path items mirror
 * folders the engine already has, found by climbing from a node to its parents. Type and time
 * groups are made on first use: a folder is created in the engine, an item is tied to it, and a
 * hash remembers the item for later files.
 */
#include "result_views.h"

#include <QLocale>
#include <QTreeWidgetItem>

#include "CTreeCtrlEx.h"
#include "found_node.h"
#include "language.h"
#include "operations.h"
#include "scantree.h"

namespace {

// Kept apart from the visible text because finish_counts() overwrites that text with
// "name(count)".
constexpr int kNameRole = Qt::UserRole + 201;  // an item's text without its count

bool is_folder(uint32_t type) { return type == QV_ENTRY_FOLDER || type == QV_ENTRY_LOST_FOLDER; }

// These fixed names go to the engine folders; the item on screen takes its text from
// category_text() through the language table instead.
QString category_folder_name(FileKind kind) {
  switch (kind) {
    case FileKind::kGraphics: return QStringLiteral("Graphic");
    case FileKind::kAudio: return QStringLiteral("Audio");
    case FileKind::kVideo: return QStringLiteral("Video");
    case FileKind::kDocument: return QStringLiteral("Document");
    case FileKind::kEmail: return QStringLiteral("Email");
    case FileKind::kOther: break;
  }
  return QStringLiteral("Other");
}

}  // namespace

ResultViews::ResultViews(CTreeCtrlEx* path_tree, CTreeCtrlEx* type_tree, CTreeCtrlEx* time_tree)
    : trees_{path_tree, type_tree, time_tree} {}

const std::vector<FileKind>& ResultViews::kind_order() {
  static const std::vector<FileKind> order = {FileKind::kGraphics, FileKind::kAudio, FileKind::kVideo,
                                              FileKind::kDocument, FileKind::kEmail, FileKind::kOther};
  return order;
}

int ResultViews::category_text(FileKind kind) {
  switch (kind) {
    case FileKind::kGraphics: return 2014;
    case FileKind::kAudio: return 2015;
    case FileKind::kVideo: return 2016;
    case FileKind::kDocument: return 2019;
    case FileKind::kEmail: return 2018;
    case FileKind::kOther: break;
  }
  return 2021;
}

// ResultView starts at 1 and the arrays at 0, so kTimeView (3) reads index 2. There is no range
// check: a value outside the enum would read past the array.
CTreeCtrlEx* ResultViews::tree(ResultView view) const { return trees_[view - 1]; }
QTreeWidgetItem* ResultViews::root(ResultView view) const { return roots_[view - 1]; }

// The folder travels through the item's data as an integer. An item whose role was never set gives
// 0, and so a null folder, just like a null item.
qv_scan_file_info* ResultViews::folder_of(const QTreeWidgetItem* item) {
  return item == nullptr ? nullptr : reinterpret_cast<qv_scan_file_info*>(item->data(0, kFolderRole).value<quintptr>());
}

// Links both ways: the item stores its folder, and the folder is told its item. The parent must
// already sit in a tree, since the tree is reached through it and cast to CTreeCtrlEx; a parent
// without one gives null.
QTreeWidgetItem* ResultViews::add_item(QTreeWidgetItem* parent, const QString& text, qv_scan_file_info* folder) {
  QTreeWidgetItem* item =
      parent->treeWidget() ? static_cast<CTreeCtrlEx*>(parent->treeWidget())->add_item(parent, text) : nullptr;
  if (item == nullptr) return nullptr;
  item->setData(0, kFolderRole, QVariant::fromValue(reinterpret_cast<quintptr>(folder)));
  item->setData(0, kNameRole, text);
  // Items of ticked groups start ticked.
  CTreeCtrlEx::set_ticked(item, CTreeCtrlEx::is_ticked(parent));
  if (folder != nullptr) files_->qv_set_parent_node(folder, reinterpret_cast<uintptr_t>(item));
  return item;
}

// The hashes hold bare item pointers that die when the trees are cleared, so they are emptied
// together with them. The roots have no parent item, which add_item() needs, so their name role is
// set here by hand.
void ResultViews::reset(ui_file_interface* files, const QString& drive_label) {
  files_ = files;
  path_items_.clear();
  categories_.clear();
  extensions_.clear();
  years_.clear();
  months_.clear();
  other_date_ = nullptr;
  const QString texts[3] = {drive_label.isEmpty() ? get_text(3012) : drive_label, get_text(2013), get_text(2023)};
  for (int i = 0; i < 3; ++i) {
    trees_[i]->clear();
    roots_[i] = trees_[i]->add_item(nullptr, texts[i]);
    roots_[i]->setData(0, kNameRole, texts[i]);
  }
  // The path root's folder is asked for with the first node: until the
  // scan has bound the file interface to its partition, the interface may
  // still answer for the previous one.
  roots_[0]->setData(0, kFolderRole, QVariant::fromValue(quintptr{0}));
}

void ResultViews::add_to_path_view(qv_scan_file_info* node) {
  if (roots_[0]->data(0, kFolderRole).value<quintptr>() == 0) {
    // The root folder exists once the scan has mounted the volume.
    qv_scan_file_info* top = files_->qv_get_boot_info(files_);
    // Until the top folder is there nothing is added, and the next node asks again.
    if (top == nullptr) return;
    roots_[0]->setData(0, kFolderRole, QVariant::fromValue(reinterpret_cast<quintptr>(top)));
    path_items_.insert(top, roots_[0]);
  }
  // The chain of folders from the node up to one that has an item.
  std::vector<qv_scan_file_info*> chain;
  // A file itself gets no item here; its climb starts at the folder that holds it in view 0.
  qv_scan_file_info* folder =
      is_folder(files_->qv_get_scan_info_type(node)) ? node : files_->qv_get_parent_scan_info(node, 0);
  constexpr size_t kMaxDepth = 4096;  // a damaged tree may loop
  // Stops at the first folder already shown, so a second file of the same folder costs one lookup
  // and leaves the chain empty.
  while (folder != nullptr && !path_items_.contains(folder) && chain.size() < kMaxDepth) {
    chain.push_back(folder);
    // The boot folder is pushed before the climb ends, so it still gets an item of its own, placed
    // below the root.
    if (files_->qv_check_boot(folder) != 0) break;
    folder = files_->qv_get_parent_scan_info(folder, 0);
  }
  // When the climb ended at the boot folder, the depth limit or a missing parent, no known item
  // was met and the chain hangs from the root.
  QTreeWidgetItem* parent = folder != nullptr ? path_items_.value(folder, roots_[0]) : roots_[0];
  // The chain was gathered from the bottom up, so it is walked backwards: for a/b/c the item of a
  // must exist before b can hang under it.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    QTreeWidgetItem* item = add_item(parent, node_name(files_, *it), *it);
    path_items_.insert(*it, item);
    parent = item;
  }
}

qv_scan_file_info* ResultViews::make_folder(const QString& name, int view) {
  const QByteArray utf8 = name.toUtf8();
  return files_->qv_create_dir_scan_info(files_, utf8.constData(), view);
}

QTreeWidgetItem* ResultViews::category_item(FileKind kind) {
  const int key = static_cast<int>(kind);
  if (QTreeWidgetItem* item = categories_.value(key)) return item;
  QTreeWidgetItem* item =
      add_item(roots_[1], get_text(category_text(kind)), make_folder(category_folder_name(kind), 1));
  categories_.insert(key, item);
  return item;
}

void ResultViews::add_to_type_view(qv_scan_file_info* node, FileKind kind, const QString& extension) {
  // The kind is part of the key, so one extension found under two kinds gets two groups, one in
  // either category.
  const QString key = QString::number(static_cast<int>(kind)) + QLatin1Char('/') + extension;
  QTreeWidgetItem* group = extensions_.value(key);
  if (group == nullptr) {
    QTreeWidgetItem* category = category_item(kind);
    qv_scan_file_info* folder = make_folder(extension.isEmpty() ? QStringLiteral("No Extension") : extension, 1);
    // Nothing has been remembered at this point, so the next file with this extension tries to
    // make the folder again.
    if (folder == nullptr) return;  // the file still counts, only this view leaves it out
    files_->qv_set_parent_scan_info(folder_of(category), folder, 1);
    group = add_item(category, extension.isEmpty() ? get_text(2022) : extension, folder);
    extensions_.insert(key, group);
  }
  files_->qv_set_parent_scan_info(folder_of(group), node, 1);
}

QTreeWidgetItem* ResultViews::year_item(int year) {
  if (QTreeWidgetItem* item = years_.value(year)) return item;
  const QString name = QString::number(year);
  QTreeWidgetItem* item = add_item(roots_[2], name, make_folder(name, 2));
  years_.insert(year, item);
  return item;
}

void ResultViews::add_to_time_view(qv_scan_file_info* node) {
  qv_entry_time time = {};
  files_->get_time(files_, node, &time);
  QTreeWidgetItem* group = nullptr;
  // A date without a usable year or month goes to one shared group directly below the root, with
  // no year level.
  if (time.year == 0 || time.month == 0 || time.month > 12) {
    if (other_date_ == nullptr)
      other_date_ = add_item(roots_[2], get_text(2024), make_folder(QStringLiteral("OtherDate"), 2));
    group = other_date_;
  } else {
    // March 2021 becomes 202103. The month is at most 12 here, so two different months never share
    // a key.
    const int key = time.year * 100 + time.month;
    group = months_.value(key);
    if (group == nullptr) {
      QTreeWidgetItem* year = year_item(time.year);
      // The number goes before the name in the user's language, for example "3 March".
      const QString name = QStringLiteral("%1 %2").arg(time.month).arg(QLocale().standaloneMonthName(time.month));
      qv_scan_file_info* folder = make_folder(name, 2);
      if (folder == nullptr) return;
      files_->qv_set_parent_scan_info(folder_of(year), folder, 2);
      group = add_item(year, name, folder);
      months_.insert(key, group);
    }
  }
  if (qv_scan_file_info* folder = folder_of(group)) files_->qv_set_parent_scan_info(folder, node, 2);
}

QString ResultViews::base_name(const QTreeWidgetItem* item) { return item->data(0, kNameRole).toString(); }

void ResultViews::set_count_text(QTreeWidgetItem* item, int count) {
  item->setText(0, QStringLiteral("%1(%2)").arg(base_name(item)).arg(count));
}

void ResultViews::finish_counts() {
  // These are array indexes, not ResultView values: 1 is the type tree and 2 the time tree. The
  // path tree gets no counts.
  for (int view : {1, 2}) {
    QTreeWidgetItem* top = roots_[view];
    int total = 0;
    for (int i = 0; i < top->childCount(); ++i) {
      QTreeWidgetItem* group = top->child(i);
      // A group with children shows the sum of theirs: extensions with 3 and 5 files make the
      // category "(8)". A group without children, such as the one for other dates, asks the engine
      // for its own count.
      int sum = group->childCount() == 0 ? static_cast<int>(files_->qv_get_dir_files(folder_of(group))) : 0;
      for (int j = 0; j < group->childCount(); ++j) {
        const int count = static_cast<int>(files_->qv_get_dir_files(folder_of(group->child(j))));
        set_count_text(group->child(j), count);
        sum += count;
      }
      set_count_text(group, sum);
      if (view == 1) group->setExpanded(false);
      total += sum;
    }
    set_count_text(top, total);
    top->setExpanded(true);
  }
}
