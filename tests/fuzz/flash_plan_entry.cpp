// A flash plan and a report for --resume, as any bytes: the plan's check and
// the report's reading must neither crash nor let a bad value through. A
// plan that may run names only slots in range, each module once, each with a
// firmware file that converted; one that may not says which line is wrong.

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tests/fuzz/fuzz_entries.h"
#include "tools/flash_plan.h"
#include "tools/flash_report.h"
#include "update/module_messages.h"

namespace zentor::fuzz {
namespace {

namespace fs = std::filesystem;

// A folder with one firmware file that converts, for the plan's lines to name.
const fs::path& PlanFolder() {
  static const fs::path folder = [] {
    const fs::path path = WorkFolder("flash_plan");
    std::string file(64, '\0');
    file[1] = 0x05;  // format word 0x0500: the file is the image
    file[2] = 64;
    file.replace(4, 4, "IO16");
    file.replace(20, 5, "V2.00");
    std::ofstream(path / "io.zpk", std::ios::binary) << file;
    return path;
  }();
  return folder;
}

}  // namespace

void FuzzFlashPlan(Input input) {
  const std::string text(input.begin(), input.end());
  const tool::CheckedPlan plan = tool::CheckPlan(text, PlanFolder());
  FuzzCheck(!plan.problems.empty() || !plan.targets.empty(),
            "a plan that may run lists no module");
  for (const tool::PlanProblem& problem : plan.problems) {
    FuzzCheck(!problem.text.empty(), "a problem without words");
  }
  if (plan.problems.empty()) {
    std::set<std::string> modules;
    for (const tool::FlashTarget& target : plan.targets) {
      FuzzCheck(target.slot.rack <= kRackMax && target.slot.position <= kPositionMax,
                "a slot out of range");
      FuzzCheck(ModuleAddress(target.slot.rack, target.slot.position).has_value(),
                "a slot without an address byte");
      FuzzCheck(target.firmware_ok(), "a firmware file that did not convert");
      FuzzCheck(target.line > 0, "a target without its line");
      FuzzCheck(modules.insert(tool::ModuleIdentity(target)).second, "a module twice");
    }
  }

  const fs::path report = PlanFolder() / "report.jsonl";
  std::ofstream(report, std::ios::binary | std::ios::trunc) << text;
  const auto set = tool::ReadResumeSet(report);
  FuzzCheck(set.ok(), "a report file that was written could not be read");
}

}  // namespace zentor::fuzz
