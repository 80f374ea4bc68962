// Step 1 of the selection page: the kinds of file wanted. Six boxes, one
// per kind, and an all-kinds box that sets them all and is ticked exactly
// when all six are. Each change sets the kind flags of the GUI state; the
// page tells the selection page whether any kind is ticked (Next needs one).
#pragma once

#include <array>

#include "CImageDialog.h"
#include "file_kinds.h"

class CCheckBoxEx;

class CSelectTypeDlg : public CImageDialog {
  Q_OBJECT
 public:
  static constexpr int kAllKindsBox = 1027;
  explicit CSelectTypeDlg(QWidget* parent);

  CCheckBoxEx* all_kinds_box() const { return all_; }
  CCheckBoxEx* kind_box(FileKind kind) const { return boxes_[static_cast<size_t>(kind)]; }
  bool any_kind_ticked() const;

 signals:
  void kinds_changed(bool any_ticked);

 private:
  CCheckBoxEx* add_box(int x, int y);
  void place_kind_texts();
  void all_kinds_clicked();
  void apply();

  CCheckBoxEx* all_ = nullptr;
  std::array<CCheckBoxEx*, 6> boxes_{};
};
