// A window that shows every skinned control with the installed artwork and
// the active language's texts, and fetches its texts again when the language
// changes. The program shows it until its real windows exist; tests and
// `fennick --render` draw it to a PNG.
#pragma once

#include "CImageDialog.h"

#include <QString>
#include <functional>
#include <vector>

class CImageMenu;
class CListCtrlEx;
class CTreeCtrlEx;
class QLabel;

class SkinDemoDialog : public CImageDialog {
  Q_OBJECT
 public:
  explicit SkinDemoDialog(QWidget* parent = nullptr);
  ~SkinDemoDialog() override;

  // A text on show and the number it was looked up by.
  struct ShownText {
    QString shown;
    int number;
  };
  // Every looked-up text the window shows now (labels, buttons, tree items,
  // column titles, menu items).
  std::vector<ShownText> shown_texts() const;
  // Images the window asked for that were not installed.
  const QStringList& missing_images() const { return missing_images_; }

 protected:
  bool event(QEvent* event) override;

 private:
  // A place that shows a looked-up text: how to read it back and set it.
  struct TextPlace {
    int number;
    std::function<QString()> read;
    std::function<void(const QString&)> write;
  };

  void build_title_band();
  void build_tree_and_list();
  void build_buttons();
  void build_progress_and_labels();
  void build_check_boxes_and_tabs();
  void build_menu();
  void add_text(QWidget* widget, int number);
  void add_text_place(int number, std::function<QString()> read, std::function<void(const QString&)> write);
  void fetch_texts();
  void note_missing(bool loaded, const QString& name);
  void show_menu_snapshot();

  std::vector<TextPlace> text_places_;
  QStringList missing_images_;
  CTreeCtrlEx* tree_ = nullptr;
  CListCtrlEx* list_ = nullptr;
  CImageMenu* menu_ = nullptr;
  QLabel* menu_snapshot_ = nullptr;
};
