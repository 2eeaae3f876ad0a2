// The family and version rule on identification texts as modules and files
// carry them.

#include "fwfile/firmware_identity.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fwfile/firmware_image.h"

namespace zentor {
namespace {

struct IdentCase {
  const char* text;
  const char* family;
  std::optional<std::string> version;  // the numbers as written, without the V
};

TEST(FirmwareIdentity, FamilyIsTheFirstWordAndVersionTheLastWhenItReadsAsOne) {
  const IdentCase cases[] = {
      // The samples' identification texts and the simulator's.
      {"IO16 DIGITAL V2.03", "IO16", "2.03"},
      {"AI8 ANALOG V1.10", "AI8", "1.10"},
      {"ZSIM-IO16 V1.00 ", "ZSIM-IO16", "1.00"},  // a module's text ends in a blank
      {"IO16 V2.01", "IO16", "2.01"},
      // Blanks around and between words, a lower-case v, no v, one number, four.
      {"  IO16   v2.03  ", "IO16", "2.03"},
      {"DO32 RELAY 1.10", "DO32", "1.10"},
      {"AI8 3", "AI8", "3"},
      {"CPX 1.2.3.4", "CPX", "1.2.3.4"},
      {"IO16\tV2.03", "IO16", "2.03"},  // any byte of code 0x20 and below is a blank
      // One word is both the family and, when it reads as one, the version.
      {"V1.00", "V1.00", "1.00"},
      {"IO16", "IO16", std::nullopt},
      // Last words that are no version.
      {"IO16 DIGITAL", "IO16", std::nullopt},
      {"IO16 V2.03a", "IO16", std::nullopt},
      {"IO16 V2.", "IO16", std::nullopt},
      {"IO16 .3", "IO16", std::nullopt},
      {"IO16 V2..3", "IO16", std::nullopt},
      {"IO16 V", "IO16", std::nullopt},
      {"IO16 VV2", "IO16", std::nullopt},
      {"IO16 1.2.3.4.5", "IO16", std::nullopt},  // five numbers
      {"IO16 -2", "IO16", std::nullopt},
      {"IO16 V2,03", "IO16", std::nullopt},
      {"error ident", "error", std::nullopt},  // an unknown record layout
      {"", "", std::nullopt},
      {"   ", "", std::nullopt},
  };
  for (const IdentCase& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    EXPECT_EQ(IdentFamily(c.text), c.family);
    const std::optional<FirmwareVersion> version = IdentVersion(c.text);
    ASSERT_EQ(version.has_value(), c.version.has_value());
    if (version) {
      EXPECT_EQ(version->text, *c.version);
    }
  }
}

TEST(FirmwareIdentity, FamiliesCompareExactly) {
  EXPECT_EQ(IdentFamily("IO16 V1.00"), IdentFamily("IO16 DIGITAL V2.03"));
  EXPECT_NE(IdentFamily("io16 V1.00"), IdentFamily("IO16 V1.00"));
  EXPECT_NE(IdentFamily("IO16-B V1.00"), IdentFamily("IO16 V1.00"));
  EXPECT_NE(IdentFamily("ZSIM-IO16 V1.00"), IdentFamily("IO16 DIGITAL V2.03"));
}

TEST(FirmwareIdentity, VersionsCompareNumberByNumber) {
  struct Case {
    const char* a;
    const char* b;
    int order;  // of a against b
  };
  const Case cases[] = {
      {"2.10", "2.03", 1},   // not as text: 10 > 3
      {"2.3", "2.03", 0},    // leading zeros do not count
      {"V2.03", "2.03", 0},  // nor the V
      {"2.03", "v2.3", 0},
      {"1.9", "1.10", -1},
      {"2", "2.0", 0},  // a missing number counts as 0
      {"2", "2.0.1", -1},
      {"3", "2.99.99.99", 1},
      {"1.0.0.10", "1.0.0.9", 1},
      {"0.00", "0", 0},
      {"1.000000000000000000000002", "1.1", 1},  // longer than any machine number
      {"99999999999999999999", "100000000000000000000", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " against " + c.b);
    const auto a = ParseFirmwareVersion(c.a);
    const auto b = ParseFirmwareVersion(c.b);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(CompareVersions(*a, *b), c.order);
    EXPECT_EQ(CompareVersions(*b, *a), -c.order);
  }
}

TEST(FirmwareIdentity, FileFamilyComesFromTheNameFieldAndVersionFromTheText) {
  FirmwareHeader header;
  const std::string name = " IO16 DIGITAL";
  std::copy(name.begin(), name.end(), header.name.begin());
  const std::string version = "V2.03";
  std::copy(version.begin(), version.end(), header.version.begin());
  EXPECT_EQ(FileFamily(header), "IO16");
  ASSERT_TRUE(FileVersion(header).has_value());
  EXPECT_EQ(FileVersion(header)->text, "2.03");

  // No version field: the name's last word is no version either.
  header.version = {};
  EXPECT_FALSE(FileVersion(header).has_value());
  // No name: the file names no family, even though its text begins with the version.
  header.name = {};
  std::copy(version.begin(), version.end(), header.version.begin());
  EXPECT_EQ(FileFamily(header), "");
  EXPECT_TRUE(FileVersion(header).has_value());
}

#ifdef ZENTOR_FIRMWARE_DIR
TEST(FirmwareIdentity, CommittedSamplesNameTheirFamilyAndVersion) {
  struct Case {
    const char* file;
    const char* family;
    const char* version;
  };
  for (const Case& c : {Case{"sample-io16.zpk", "IO16", "2.03"},
                        Case{"sample-ai8.zpk", "AI8", "1.10"}}) {
    SCOPED_TRACE(c.file);
    const auto image = LoadFirmwareFile(std::string(ZENTOR_FIRMWARE_DIR) + "/" + c.file);
    ASSERT_TRUE(image.ok()) << FirmwareErrorText(image.error());
    EXPECT_EQ(FileFamily(image->header), c.family);
    ASSERT_TRUE(FileVersion(image->header).has_value());
    EXPECT_EQ(FileVersion(image->header)->text, c.version);
  }
}
#endif

}  // namespace
}  // namespace zentor
