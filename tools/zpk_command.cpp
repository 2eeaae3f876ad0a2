#include "tools/zpk_command.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "base/file_io.h"
#include "base/number_text.h"
#include "fwfile/firmware_image.h"
#include "fwfile/intel_hex.h"
#include "fwfile/zpk_file.h"
#include "tools/tool_args.h"

namespace zentor::tool {
namespace {

namespace fs = std::filesystem;

// The update sequence writes the image in blocks of this size.
constexpr uint64_t kBlockSize = 200;

constexpr const char* kZpkUsage =
    "Usage: zentor-tool zpk info FILE\n"
    "       zentor-tool zpk pack (--hex FILE | --bin FILE) --name NAME --version VERSION\n"
    "                            [--start-offset N] --output FILE\n"
    "Run 'zentor-tool zpk info --help' or 'zentor-tool zpk pack --help' for details.\n"
    "\n"
    "Exit status: 0 success, 1 usage error, 2 a file is missing, refused, does not\n"
    "convert or cannot be written.\n";

constexpr const char* kInfoHelp =
    "Usage: zentor-tool zpk info FILE\n"
    "\n"
    "Shows the header fields of a .zpk firmware file, the file identification text\n"
    "shown before a write, and the image that would be written: its size and the\n"
    "number of 200-byte blocks sent from the start offset. Writes no file.\n"
    "\n"
    "Exit status: 0 the file is usable, 1 usage error, 2 the file is missing,\n"
    "unreadable or refused, or its HEX payload does not convert.\n";

constexpr const char* kPackHelp =
    "Usage: zentor-tool zpk pack (--hex FILE | --bin FILE) --name NAME --version VERSION\n"
    "                            [--start-offset N] --output FILE\n"
    "\n"
    "Builds a .zpk firmware file.\n"
    "  --hex FILE          Intel HEX source: format word 0x0400, the text stored as is;\n"
    "                      it must convert into an image (addresses 0x0000 to 0xFFFE)\n"
    "  --bin FILE          binary source: format word 0x0500; the whole .zpk file,\n"
    "                      header included, is the image (at most 65535 bytes)\n"
    "  --name NAME         firmware name, 1 to 16 characters\n"
    "  --version VERSION   firmware version, 1 to 6 characters\n"
    "  --start-offset N    image offset where writing begins (HEX only; decimal or 0x..;\n"
    "                      default 0; must lie inside the image)\n"
    "  -o, --output FILE   the .zpk file to write (replaced when it exists)\n"
    "\n"
    "Exit status: 0 written, 1 usage error, 2 a file cannot be read, does not convert\n"
    "or cannot be written.\n";

int Usage(const std::string& error, const char* usage) {
  std::fprintf(stderr, "zentor-tool zpk: %s\n%s", error.c_str(), usage);
  return kExitUsage;
}

int FileError(const std::string& error) {
  std::fprintf(stderr, "zentor-tool zpk: %s\n", error.c_str());
  return kExitFile;
}

// Reads the whole file; on failure error says which file and why.
bool ReadFile(const fs::path& path, std::vector<uint8_t>& bytes, std::string& error) {
  std::error_code detail;
  const FileReadError read = ReadWholeFile(path, bytes, UINT64_MAX, &detail);
  if (read == FileReadError::kNone) return true;
  error = "cannot read '" + path.string() + "': " + FileReadErrorText(read);
  if (detail) error += " (" + detail.message() + ")";
  return false;
}

uint64_t BlockCount(uint64_t image_size, uint64_t start_offset) {
  if (start_offset >= image_size) return 0;
  return (image_size - start_offset + kBlockSize - 1) / kBlockSize;
}

std::string FieldText(const char* field, size_t width) {
  // Appended: GCC 12 at -O3 reports a false -Wrestrict for "\"" + std::string&&.
  std::string text = "\"";
  text += Printable(FieldToText(field, width));
  text += '"';
  return text;
}

int Info(std::span<const std::string_view> args) {
  std::string error;
  const auto parsed = ParseArgs(args, {}, error);
  if (!parsed) return Usage(error, kInfoHelp);
  if (parsed->help) {
    std::fputs(kInfoHelp, stdout);
    return kExitOk;
  }
  if (parsed->positionals.size() != 1) return Usage("zpk info takes one FILE", kInfoHelp);
  const fs::path path = parsed->positionals[0];

  std::vector<uint8_t> bytes;
  if (!ReadFile(path, bytes, error)) return FileError(error);
  // The image exactly as the update sequence decodes it; the header fields are
  // shown whenever there is a header, also when the file is refused.
  const FirmwareResult<FirmwareImage> image = DecodeFirmware(bytes);
  const auto header = ParseFirmwareHeader(bytes);
  std::printf("file             : %s\n", path.string().c_str());
  std::printf("file size        : %zu bytes\n", bytes.size());
  if (!header) return FileError(FirmwareErrorText(image.error()));

  const char* kind = header->FormatWord == kFormatHex     ? " (Intel HEX payload)"
                     : header->FormatWord == kFormatImage ? " (the file is the image)"
                                                          : " (unknown)";
  std::printf("format word      : 0x%04X%s\n", header->FormatWord, kind);
  std::printf("header length    : %u\n", header->HeaderLength);
  std::printf("firmware name    : %s\n",
              FieldText(header->Name.data(), header->Name.size()).c_str());
  std::printf("firmware version : %s\n",
              FieldText(header->Version.data(), header->Version.size()).c_str());
  std::printf("payload length   : %u bytes\n", header->PayloadLength);
  std::printf("start offset     : %u (0x%X)\n", header->StartOffset, header->StartOffset);
  std::printf("ident text       : \"%s\"\n", Printable(FirmwareIdentText(*header)).c_str());

  if (!image.ok()) return FileError(FirmwareErrorText(image.error()));
  const uint64_t image_size = image->bytes.size();
  const uint64_t start_offset = image->start_offset;
  std::printf("image size       : %llu bytes\n", static_cast<unsigned long long>(image_size));
  std::printf("blocks           : %llu of %llu bytes, from image offset %llu\n",
              static_cast<unsigned long long>(BlockCount(image_size, start_offset)),
              static_cast<unsigned long long>(kBlockSize),
              static_cast<unsigned long long>(start_offset));
  return kExitOk;
}

// Copies text into a fixed field; false when it does not fit or is empty.
template <size_t N>
bool SetField(std::array<char, N>& field, const std::string& text) {
  if (text.empty() || text.size() > N) return false;
  field.fill('\0');
  std::copy(text.begin(), text.end(), field.begin());
  return true;
}

int Pack(std::span<const std::string_view> args) {
  static constexpr OptionSpec kSpecs[] = {
      {"hex", 0, true},     {"bin", 0, true},          {"name", 0, true},
      {"version", 0, true}, {"start-offset", 0, true}, {"output", 'o', true},
  };
  std::string error;
  const auto parsed = ParseArgs(args, kSpecs, error);
  if (!parsed) return Usage(error, kPackHelp);
  if (parsed->help) {
    std::fputs(kPackHelp, stdout);
    return kExitOk;
  }
  const auto& opts = parsed->options;
  if (!parsed->positionals.empty()) {
    return Usage("unexpected argument '" + parsed->positionals[0] + "'", kPackHelp);
  }
  const bool hex = opts.count("hex") != 0;
  if (hex == (opts.count("bin") != 0))
    return Usage("give exactly one of --hex and --bin", kPackHelp);
  for (const char* required : {"name", "version", "output"}) {
    if (opts.count(required) == 0)
      return Usage(std::string("--") + required + " is required", kPackHelp);
  }

  FirmwareHeader header;
  header.FormatWord = hex ? kFormatHex : kFormatImage;
  header.HeaderLength = kFirmwareHeaderSize;
  if (!SetField(header.Name, opts.at("name")))
    return Usage("--name needs 1 to 16 characters", kPackHelp);
  if (!SetField(header.Version, opts.at("version"))) {
    return Usage("--version needs 1 to 6 characters", kPackHelp);
  }
  if (const auto it = opts.find("start-offset"); it != opts.end()) {
    if (!hex) return Usage("--start-offset applies to --hex only", kPackHelp);
    const auto offset = ParseUnsigned(it->second, UINT32_MAX);
    if (!offset) return Usage("--start-offset needs a number", kPackHelp);
    header.StartOffset = static_cast<uint32_t>(*offset);
  }

  const fs::path source = opts.at(hex ? "hex" : "bin");
  const fs::path output = opts.at("output");
  std::error_code ec;
  if (fs::exists(output, ec) && fs::equivalent(source, output, ec)) {
    return Usage("the output would overwrite the source", kPackHelp);
  }
  std::vector<uint8_t> payload;
  if (!ReadFile(source, payload, error)) return FileError(error);

  if (hex) {
    if (payload.size() > UINT32_MAX) return FileError("the HEX file is too large");
    const FirmwareResult<std::vector<uint8_t>> image = DecodeIntelHex(payload);
    if (!image.ok()) {
      return FileError("'" + source.string() +
                       "' does not convert: " + FirmwareErrorText(image.error()));
    }
    if (header.StartOffset != 0 && header.StartOffset >= image->size()) {
      return FileError("the start offset lies beyond the image of " +
                       std::to_string(image->size()) + " bytes");
    }
  } else if (payload.size() + kFirmwareHeaderSize > kImageMaxSize) {
    return FileError("the image would exceed " + std::to_string(kImageMaxSize) + " bytes");
  }
  header.PayloadLength = static_cast<uint32_t>(payload.size());

  const auto header_bytes = EncodeFirmwareHeader(header);
  {
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(header_bytes.data()), header_bytes.size());
    out.write(reinterpret_cast<const char*>(payload.data()),
              static_cast<std::streamsize>(payload.size()));
    out.close();
    if (out.fail()) {
      fs::remove(output, ec);
      return FileError("cannot write '" + output.string() + "'");
    }
  }
  return kExitOk;
}

}  // namespace

int RunZpkCommand(std::span<const std::string_view> args) {
  if (args.empty()) return Usage("missing command (info or pack)", kZpkUsage);
  const std::string_view command = args[0];
  if (command == "--help" || command == "-h") {
    std::fputs(kZpkUsage, stdout);
    return kExitOk;
  }
  if (command == "info") return Info(args.subspan(1));
  if (command == "pack") return Pack(args.subspan(1));
  return Usage("unknown command '" + std::string(command) + "'", kZpkUsage);
}

}  // namespace zentor::tool
