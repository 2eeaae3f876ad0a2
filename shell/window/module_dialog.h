#pragma once

// The Qt window's list of the CPM's modules: a table of the module list's
// rows that grows while the scan reads the slots, a status line, Stop and
// Close. It does not block the main window; picking a row (a click, or the
// arrow keys) hands its index to the main window, which sets Rack, Position
// and the firmware file. Closing it while the scan goes stops the scan.

#include <QDialog>

#include "shell/module_list.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace zentor {

class ModuleDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ModuleDialog(QWidget* owner);

  QTableWidget* table = nullptr;        // "tblModules"
  QLabel* status_label = nullptr;       // "lblModulesStatus"
  QPushButton* stop_button = nullptr;   // "btnStopScan"
  QPushButton* close_button = nullptr;  // "btnCloseModules"

  // What the run controller tells about the list, on the window's thread.
  void ScanBegins(const ModuleList& list);
  void RowAdded(const ModuleList& list, size_t index);
  void ScanEnds(const ModuleList& list);

 signals:
  // The person picked the row of this index.
  void RowPicked(int index);
  // Stop was pressed, or the list was closed while the scan went on.
  void StopRequested();

 protected:
  void reject() override;

 private:
  void ShowStatus(const ModuleList& list);

  bool scanning_ = false;
};

}  // namespace zentor
