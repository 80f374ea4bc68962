// The files of a group of the result views and how a list row shows one.
// A group of the type or time view holds its files in its virtual folders
// (a category lists the files of all its extensions); a folder of the path
// view lists the files directly in it that the results took in.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

struct qv_scan_file_info;
struct ui_file_interface;

struct FileRow {
  QString name;
  QString size;
  QString date;   // "yyyy-mm-dd hh:mm:ss", "......" without a date
  QString state;  // "unbroken" or "broken"
  bool deleted = false;
};

FileRow describe_file(ui_file_interface* files, qv_scan_file_info* node);

// Walks the files of a group folder in the view's order (view 0 path, 1
// type, 2 time). `visit` answers false to end the walk.
template <typename Visit>
void walk_group(ui_file_interface* files, qv_scan_file_info* folder, int view, Visit&& visit);

// How many files a group lists, and the files of one page (1-based) of
// `page_size` rows.
int group_file_count(ui_file_interface* files, qv_scan_file_info* folder, int view);
std::vector<qv_scan_file_info*> group_page(ui_file_interface* files, qv_scan_file_info* folder, int view, int page,
                                           int page_size);
// Pages of `count` rows, page_size to a page (at least 1).
int page_count(int count, int page_size);

#include "result_list_walk.h"
