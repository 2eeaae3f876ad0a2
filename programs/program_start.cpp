#include "programs/program_start.h"

#include <utility>

#include "base/path_text.h"
#include "base/version_info.h"
#include "platform/data_places.h"
#include "platform/interrupt_signals.h"
#include "platform/link_check.h"
#include "platform/locked_line_file.h"
#include "platform/local_time.h"
#include "platform/log_store.h"
#include "platform/open_file_limit.h"
#include "platform/program_path.h"
#include "platform/run_lock.h"
#include "platform/standard_streams.h"
#include "platform/system_clock.h"
#include "platform/system_link_services.h"
#include "platform/system_locale.h"
#include "platform/terminal.h"
#include "platform/user_host.h"
#include "update/cpm_link.h"
#include "update/file_search.h"

namespace zentor {

ProgramStart::ProgramStart(std::string name, std::string_view first_argument)
    : name_(std::move(name)) {
  // Before any file is opened: a closed standard stream never lends its
  // number to the log or a report, and a reader of standard error that went
  // away never ends a run in the middle of the blocks.
  PrepareStandardStreams();
  UseSystemLocale();
  program_path_ = PathText(ProgramPath());
  if (program_path_.empty()) program_path_ = ExpandFileName(std::string(first_argument));
  places_ = std::make_unique<DataPlaces>(
      FindDataPlaces(std::filesystem::path(program_path_), SystemPlaces()));
  for (const auto& folder : places_->firmware_folders) {
    firmware_folders_.push_back(PathText(folder));
  }
  settings_path_ = PathText(places_->settings_file);
  log_path_ = PathText(places_->log_file);
  history_path_ = PathText(places_->log_file.parent_path() / kHistoryFileName);
  places_text_ = DescribeDataPlaces(*places_);
  // The same lock files for every program: a tool run and a window run
  // never write one module at the same time.
  links_ = SystemLinkServices();
  locks_ = std::make_unique<FileRunLocks>(RunLockFolder());
  history_file_ = std::make_unique<LockedLineFile>(history_path_);
}

ProgramStart::~ProgramStart() = default;

std::string ProgramStart::VersionLine() const { return zentor::VersionLine(name_, program_path_); }

std::string ProgramStart::VersionText() const {
  return GetVersionText(program_path_, true, true);
}

DataFoldersResult ProgramStart::MakeDataFolders() const { return zentor::MakeDataFolders(*places_); }

void ProgramStart::OpenLog(LogFile& log) const {
  log.SetStore(&SystemLogStore());
  log.Open(log_path_);
}

std::optional<ApprovedList> ProgramStart::SettingsApprovedList() const {
  return LoadApprovedList(places_->settings_file.parent_path() / kApprovedListName, true);
}

void ProgramStart::CountInterrupts() { CountInterruptSignals(); }

int ProgramStart::InterruptCount() { return InterruptSignalCount(); }

Clock& ProgramStart::clock() { return SystemClock(); }

OpenFileLimit& ProgramStart::open_files() {
  static SystemOpenFileLimit limit;
  return limit;
}

LogStore& ProgramStart::log_store() { return SystemLogStore(); }

HistoryOrigin ProgramStart::history_origin() const {
  return {HostName(), UserName(), name_, VersionText(), IsoUtcTime};
}

std::unique_ptr<LineFile> ProgramStart::OpenLineFile(const std::string& path) {
  return std::make_unique<LockedLineFile>(path);
}

std::string ProgramStart::LocalDateTimeLine() { return zentor::LocalDateTimeLine(); }

std::string ProgramStart::IsoLocalTime() { return zentor::IsoLocalTime(); }

bool ProgramStart::IsTerminal(std::FILE* stream) { return zentor::IsTerminal(stream); }

std::string ProgramStart::LinkProblem(const CpmLink& cpm) {
  switch (cpm.kind) {
    case CpmLinkKind::kSerial:
      return SerialDeviceProblem(cpm.serial_port);
    case CpmLinkKind::kUsb:
      return UsbDriverProblem();
    case CpmLinkKind::kEthernet:
      break;
  }
  return "";
}

RunContext RunServices::Context(std::function<std::string()> local_time) const {
  return RunContext{log,
                    ProgramStart::clock(),
                    start.links(),
                    start.firmware_folders(),
                    std::move(local_time),
                    &start.locks(),
                    approved ? &*approved : nullptr,
                    &history};
}

}  // namespace zentor
