// The two modal windows of a range's exclusion list: the list itself in a four-column grid
// with New, Edit, Delete, the list-wide Enable switch and Close, a popup menu and in-place
// toggling; and the editor of one exclusion. Every change goes through the list, which
// saves its file and tells its observers. UI thread only.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <vector>

#include "controls/ctb_frame_window.h"
#include "receiver/activity_exclusions.h"
#include "src/myMenu.h"

class CtbButton;
class CtbEdit;
class CtbFrequencyEdit;
class CtbLabel;
class CtbReceiverRange;
class CtbStringGrid;
struct TmyGridCellPaint;

class CtbActivityExclusionsWindow : public CtbFrameWindow, public CtbActivityExclusionsCallback {
 public:
  // Owned by `owner`: the range panel's frame, the main window.
  explicit CtbActivityExclusionsWindow(CtbActivityExclusions* list, TmyComponent* owner = nullptr);
  ~CtbActivityExclusionsWindow() override;

  void OnChildKeyDown(TmyControl* reporter, uint32_t* key, uint32_t flags) override;
  // The list changed: the rows are built again from it (a record another window removed
  // must not stay behind as a row) and the grid repainted.
  void OnExclusionsChanged(CtbActivityExclusions* list) override;

  void FillRows();
  void SortRows();
  void OnButton(TmyControl* sender);
  void OnSortChanged(TmyControl* grid, int column);
  void OnSelectionChanged(TmyControl* grid);
  void DrawCell(TmyControl* grid, TmyGridCellPaint* cell);
  void OnGridDoubleClick(TmyControl* grid, int x, int y);
  void OnGridMouseDown(TmyControl* grid, uint32_t keys, int x, int y);
  void OnGridMouseUp(TmyControl* grid, uint32_t keys, int x, int y);
  void OnGridRightDown(TmyControl* grid, uint32_t keys, int x, int y);
  void OnGridRightUp(TmyControl* grid, uint32_t keys, int x, int y);

  // The record shown in a grid row (1 and up), null for the heading or past the rows.
  ActivityExclusion* RecordOfRow(int row) const;
  int RowOfRecord(const ActivityExclusion* record) const;
  ActivityExclusion* SelectedRecord() const;

  CtbActivityExclusions* list;
  CtbStringGrid* grid = nullptr;
  std::vector<ActivityExclusion*> rows;  // not owned; grid row r shows rows[r - 1]
  CtbButton* newButton = nullptr;
  CtbButton* editButton = nullptr;
  CtbButton* deleteButton = nullptr;
  CtbButton* closeButton = nullptr;
  CtbButton* enableButton = nullptr;
  TmyPopupMenu* menu = nullptr;
  TmyMenuItems menuEdit, menuNew, menuEnabled, menuDelete;
  int pressedColumn = -1, pressedRow = -1;
  wchar_t headings[4][256] = {};

 private:
  void ToggleRecord(ActivityExclusion* record);
  // After a change: tells the operator when the file could not be written.
  void ReportSaveFailure();
  void UpdateButtons();
  bool filling_ = false;
  bool right_captured_ = false;
};

class CtbActivityExclusionEditWindow : public CtbFrameWindow {
 public:
  CtbActivityExclusionEditWindow(TmyComponent* parent, ActivityExclusion* record,
                                 const char* caption, CtbReceiverRange* range);
  ~CtbActivityExclusionEditWindow() override;

  void OnChildKeyDown(TmyControl* reporter, uint32_t* key, uint32_t flags) override;
  void OnButton(TmyControl* sender);

  // True when the window ended with OK; the record then holds the edited values.
  static bool ShowModal(TmyComponent* parent, ActivityExclusion* record, const char* caption,
                        CtbReceiverRange* range);

  ActivityExclusion* record;
  CtbEdit* description = nullptr;
  CtbFrequencyEdit* from = nullptr;
  CtbFrequencyEdit* to = nullptr;
  CtbButton* okButton = nullptr;
  CtbButton* cancelButton = nullptr;
  CtbButton* enabledButton = nullptr;
};

// Where the last edit window was closed, for the next one of this run; null before.
const WINDOWPLACEMENT* LastExclusionEditPlacement();
