// Step 2 of the selection page: where to scan. Two common locations (the
// desktop and documents folders) and one tile per partition of the attached
// images and the computer's disks. Creating the page starts the engine and
// lists the disks; "Add disk image..." attaches another image while the
// program runs. Disks the engine could not open are named below the list
// with the reason and what to do.
#pragma once

#include "CImageDialog.h"
#include "disk_listing.h"
#include "location_tiles.h"

class CImageButton;
class CNoFlashStatic;

class CSelectLocalDlg : public CImageDialog {
  Q_OBJECT
 public:
  explicit CSelectLocalDlg(QWidget* parent);

  int location_kind() const { return location_kind_; }
  CDiskInfoFlowViewerDlg* disk_view() const { return disk_view_; }
  CComLocationDlg* common_tile(int index) const { return common_[index]; }
  CImageButton* add_image_button() const { return add_image_; }
  const DiskListing& listing() const { return listing_; }
  QString unopened_note() const;
  // The drive label of a listed partition ("?" when it is not listed).
  QString drive_of(const partition* part) const;

  // What the Scan button does with the choice: fills the scan target of the
  // GUI state (partition, drive label, path, folder or partition scan).
  // False, after telling the user when there is something to tell, when
  // there is nothing to scan.
  bool choose_target();

  // Attaches an image and lists the disks again with its first partition
  // selected; false (the user is told why) when it cannot be attached.
  bool attach_image(const QString& path);

  // Attaches the images given on the command line, starts the engine once
  // for the process and fetches its interface tables.
  static void start_engine();

 protected:
  void customEvent(QEvent* event) override;

 private:
  void list_disks_again(int select_device);
  void choose_image_file();
  void set_location(int kind);
  bool choose_folder_target(LocationKind kind);

  int location_kind_ = kNoLocation;
  CComLocationDlg* common_[2] = {};
  CDiskInfoFlowViewerDlg* disk_view_ = nullptr;
  CImageButton* add_image_ = nullptr;
  CNoFlashStatic* note_ = nullptr;
  DiskListing listing_;
};
