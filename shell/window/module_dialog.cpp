#include "shell/window/module_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "shell/window/local_text.h"

namespace zentor {
namespace {

constexpr int kDialogWidthPx = 640;
constexpr int kDialogHeightPx = 360;

}  // namespace

ModuleDialog::ModuleDialog(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("dlgModules"));
  setWindowTitle(QString::fromLatin1(kModulesCaption));
  setModal(false);
  resize(kDialogWidthPx, kDialogHeightPx);

  table = new QTableWidget(0, static_cast<int>(kModuleColumnCount), this);
  table->setObjectName(QStringLiteral("tblModules"));
  QStringList titles;
  for (const char* title : kModuleColumnTitles) titles << QString::fromLatin1(title);
  table->setHorizontalHeaderLabels(titles);
  table->verticalHeader()->setVisible(false);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->horizontalHeader()->setStretchLastSection(true);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  // Rows are only ever appended, so the current row changes by the person
  // alone (a click or the arrow keys); emptying the list gives -1.
  connect(table, &QTableWidget::currentCellChanged, this,
          [this](int row, int, int, int) {
            if (row >= 0) emit RowPicked(row);
          });

  status_label = new QLabel(this);
  status_label->setObjectName(QStringLiteral("lblModulesStatus"));
  stop_button = new QPushButton(QString::fromLatin1(kModulesStopText), this);
  stop_button->setObjectName(QStringLiteral("btnStopScan"));
  stop_button->setAutoDefault(false);
  stop_button->setEnabled(false);
  connect(stop_button, &QPushButton::clicked, this, [this] { emit StopRequested(); });
  close_button = new QPushButton(QString::fromLatin1(kModulesCloseText), this);
  close_button->setObjectName(QStringLiteral("btnCloseModules"));
  close_button->setAutoDefault(false);
  connect(close_button, &QPushButton::clicked, this, &QDialog::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(status_label, 1);
  buttons->addWidget(stop_button);
  buttons->addWidget(close_button);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(table, 1);
  layout->addLayout(buttons);
}

void ModuleDialog::ScanBegins(const ModuleList& list) {
  scanning_ = true;
  table->setRowCount(0);
  stop_button->setEnabled(true);
  ShowStatus(list);
}

void ModuleDialog::RowAdded(const ModuleList& list, size_t index) {
  if (index >= list.rows().size()) return;
  const auto cells = list.rows()[index].Cells();
  const int row = table->rowCount();
  table->insertRow(row);
  for (size_t column = 0; column < cells.size(); ++column) {
    table->setItem(row, static_cast<int>(column), new QTableWidgetItem(FromLocalBytes(cells[column])));
  }
  ShowStatus(list);
}

void ModuleDialog::ScanEnds(const ModuleList& list) {
  scanning_ = false;
  stop_button->setEnabled(false);
  ShowStatus(list);
}

void ModuleDialog::ShowStatus(const ModuleList& list) {
  status_label->setText(FromLocalBytes(list.StatusText()));
}

// Close, Escape and the close box all come here.
void ModuleDialog::reject() {
  if (scanning_) emit StopRequested();
  QDialog::reject();
}

}  // namespace zentor
