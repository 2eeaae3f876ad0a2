// The working files beside a .zpk file: what they hold, that the chosen
// firmware file is never one of them, and how a failed write is reported.

#include "fwfile/working_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/hex_record.h"
#include "tests/support/test_files.h"
#include "tests/support/zpk_builder.h"

namespace zentor {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using testing::ReadText;
using testing::WriteBytes;
using testing::WriteText;

const std::string kPayload =
    testing::HexDataRecord(0x0002, Bytes{0xAB, 0xCD}) + "\r\n" + ":00000001FF\r\n";
const std::string kImage = "\xFF\xFF\xAB\xCD";

Bytes HexZpk() { return testing::MakeZpk(0x0400, "IO16", "V1.02", 0, kPayload); }

FirmwareImage Decoded(const Bytes& file) {
  FirmwareResult<FirmwareImage> image = DecodeFirmware(file);
  EXPECT_TRUE(image.ok()) << FirmwareErrorText(image.error());
  return image.ok() ? *image : FirmwareImage{};
}

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class WorkingFilesTest : public ::testing::Test {
 protected:
  testing::TempDir dir_{"fwfile_working"};
  const fs::path folder_ = dir_.path();
};

TEST(WorkingFilePaths, BesideTheFirmwareFile) {
  struct Case {
    const char* zpk;
    const char* folder;
  };
  const Case cases[] = {
      {"/opt/zentor/firmware/io16.zpk", "/opt/zentor/firmware"},
      {"io16.zpk", ""},
      {"firmware/io16.v2.zpk", "firmware"},
#ifdef _WIN32
      // Windows takes either separator, also mixed, and drive letters.
      {"C:\\Zentor\\firmware\\io16.zpk", "C:\\Zentor\\firmware"},
      {"C:/Zentor/firmware/io16.zpk", "C:/Zentor/firmware"},
      {"C:\\Zentor/firmware\\io16.zpk", "C:\\Zentor/firmware"},
      {"firmware\\io16.zpk", "firmware"},
      {"D:io16.zpk", "D:"},
#endif
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HexWorkingFilePath(c.zpk), fs::path(c.folder) / "firmware.hex") << c.zpk;
    EXPECT_EQ(ImageWorkingFilePath(c.zpk), fs::path(c.folder) / "firmware.bin") << c.zpk;
  }
}

TEST_F(WorkingFilesTest, HexPayloadAndImageReplaceEarlierFilesWhole) {
  WriteText(folder_ / "firmware.hex", "an earlier run's text, longer than this one's");
  WriteText(folder_ / "firmware.bin", "an earlier run's image, longer than this one's");
  const fs::path zpk = folder_ / "io16.zpk";
  WriteBytes(zpk, HexZpk());
  const auto reports = WriteWorkingFiles(zpk, Decoded(HexZpk()));
  ASSERT_EQ(reports.size(), 2u);
  for (const WorkingFileReport& report : reports) {
    EXPECT_EQ(report.outcome, WorkingFileOutcome::kWritten) << report.path;
    EXPECT_FALSE(report.error) << report.path;
  }
  EXPECT_EQ(ReadText(folder_ / "firmware.hex"), kPayload);
  EXPECT_EQ(ReadText(folder_ / "firmware.bin"), kImage);
  // No temporary file stays behind.
  EXPECT_EQ(Names(folder_), (std::vector<std::string>{"firmware.bin", "firmware.hex", "io16.zpk"}));
}

TEST_F(WorkingFilesTest, ReadyImageWritesNothing) {
  const Bytes file = testing::MakeZpk(0x0500, "AI8", "V1.10", 0, "binary");
  const fs::path zpk = folder_ / "ai8.zpk";
  WriteBytes(zpk, file);
  WriteText(folder_ / "firmware.hex", "old");
  EXPECT_TRUE(WriteWorkingFiles(zpk, Decoded(file)).empty());
  EXPECT_EQ(ReadText(folder_ / "firmware.hex"), "old");
  EXPECT_FALSE(fs::exists(folder_ / "firmware.bin"));
}

// The chosen firmware file under a working file's name, by spelling or by
// link: that working file is left alone, the other one is written.
struct ChosenCase {
  const char* name;
  const char* clash;  // the working file that is the firmware file
  // Lays out the folder; returns the path the user chose, or an empty path
  // when this system refuses the link the case needs.
  fs::path (*lay_out)(const fs::path& folder, const Bytes& zpk);
};

const ChosenCase kChosenCases[] = {
    {"named_firmware_hex", "firmware.hex",
     [](const fs::path& folder, const Bytes& zpk) {
       WriteBytes(folder / "firmware.hex", zpk);
       return folder / "firmware.hex";
     }},
    {"named_firmware_bin", "firmware.bin",
     [](const fs::path& folder, const Bytes& zpk) {
       WriteBytes(folder / "firmware.bin", zpk);
       return folder / "firmware.bin";
     }},
    {"other_spelling", "firmware.hex",
     [](const fs::path& folder, const Bytes& zpk) {
       fs::create_directory(folder / "sub");
       WriteBytes(folder / "firmware.hex", zpk);
       return folder / "sub" / ".." / "." / "firmware.hex";
     }},
    {"symbolic_link_to_working_name", "firmware.bin",
     [](const fs::path& folder, const Bytes& zpk) {
       WriteBytes(folder / "firmware.bin", zpk);
       std::error_code error;
       fs::create_symlink("firmware.bin", folder / "io16.zpk", error);
       // Windows lets only privileged users or developer mode make links.
       return error ? fs::path() : folder / "io16.zpk";
     }},
    {"hard_link_to_working_name", "firmware.hex",
     [](const fs::path& folder, const Bytes& zpk) {
       WriteBytes(folder / "io16.zpk", zpk);
       fs::create_hard_link(folder / "io16.zpk", folder / "firmware.hex");
       return folder / "io16.zpk";
     }},
};

class ChosenFileTest : public WorkingFilesTest, public ::testing::WithParamInterface<ChosenCase> {};

TEST_P(ChosenFileTest, IsNeverOverwritten) {
  const ChosenCase& c = GetParam();
  const Bytes zpk = HexZpk();
  const fs::path chosen = c.lay_out(folder_, zpk);
  if (chosen.empty()) GTEST_SKIP() << "this system refuses the link this case needs";
  const auto reports = WriteWorkingFiles(chosen, Decoded(zpk));
  ASSERT_EQ(reports.size(), 2u);
  for (const WorkingFileReport& report : reports) {
    const bool clash = report.path.filename() == c.clash;
    EXPECT_EQ(report.outcome,
              clash ? WorkingFileOutcome::kIsFirmwareFile : WorkingFileOutcome::kWritten)
        << report.path;
  }
  const std::string kept = ReadText(chosen);
  EXPECT_EQ(Bytes(kept.begin(), kept.end()), zpk);
  const bool hex_clashes = std::string(c.clash) == "firmware.hex";
  EXPECT_EQ(ReadText(folder_ / (hex_clashes ? "firmware.bin" : "firmware.hex")),
            hex_clashes ? kImage : kPayload);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ChosenFileTest, ::testing::ValuesIn(kChosenCases),
                         [](const ::testing::TestParamInfo<ChosenCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST_F(WorkingFilesTest, AFileThatCannotBeWrittenIsReportedAndTheOtherStillWritten) {
  // A folder stands where the image file would go.
  fs::create_directory(folder_ / "firmware.bin");
  const fs::path zpk = folder_ / "io16.zpk";
  WriteBytes(zpk, HexZpk());
  const auto reports = WriteWorkingFiles(zpk, Decoded(HexZpk()));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].outcome, WorkingFileOutcome::kWritten);
  EXPECT_EQ(reports[1].path, folder_ / "firmware.bin");
  EXPECT_EQ(reports[1].outcome, WorkingFileOutcome::kFailed);
  EXPECT_TRUE(reports[1].error);
  EXPECT_EQ(ReadText(folder_ / "firmware.hex"), kPayload);
  EXPECT_TRUE(fs::is_directory(folder_ / "firmware.bin"));
  EXPECT_EQ(Names(folder_), (std::vector<std::string>{"firmware.bin", "firmware.hex", "io16.zpk"}));
}

}  // namespace
}  // namespace zentor
