#include "tools/zpk_command.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/exit_codes.h"
#include "base/file_io.h"
#include "base/number_text.h"
#include "fwfile/firmware_identity.h"
#include "fwfile/firmware_image.h"
#include "fwfile/intel_hex.h"
#include "fwfile/zpk_file.h"

namespace zentor::tool {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// The update sequence writes the image in blocks of this size.
constexpr uint64_t kBlockSize = 200;
// An image file is written from 0x80000000; the closing write's address
// 0x80010000 lies 65,536 bytes further.
constexpr uint64_t kImageFileMaxSize = 0x10000;

constexpr const char* kZpkUsage =
    "Usage: zentor-tool zpk info FILE [--json] [--ignore-hex-checksums]\n"
    "       zentor-tool zpk check FILE\n"
    "       zentor-tool zpk pack (--hex FILE | --bin FILE) --name NAME --version VERSION\n"
    "                            [--start-offset N] --output FILE\n"
    "Run 'zentor-tool zpk info --help', 'zentor-tool zpk check --help' or\n"
    "'zentor-tool zpk pack --help' for details.\n";

const std::string kInfoHelp =
    std::string("Usage: zentor-tool zpk info FILE [--json] [--ignore-hex-checksums]\n"
                "\n"
                "Shows the header fields of a .zpk firmware file, the file identification text\n"
                "shown before a write, and the image that would be written: its size and the\n"
                "number of 200-byte blocks sent from the start offset, and the SHA-256 of\n"
                "the file (as sha256sum gives it) and of the image. Writes no file.\n"
                "  --json                   one JSON object on standard output\n"
                "  --ignore-hex-checksums   decode HEX records whose checksum is wrong as\n"
                "                           they stand, as 'zentor-tool flash' does with it\n"
                "\n") +
    kExitStatusHelp;

const std::string kCheckHelp =
    std::string("Usage: zentor-tool zpk check FILE\n"
                "\n"
                "Lists every fault of a .zpk firmware file on standard output, one line each:\n"
                "the header, and for an Intel HEX payload every line that is refused (a wrong\n"
                "checksum, a record shorter or longer than its byte count, a character that is\n"
                "not hexadecimal, a line without the start code ':', data a module cannot\n"
                "take). Exits with 0 when the file has no fault, 4 when it has any.\n"
                "\n") +
    kExitStatusHelp;

const std::string kPackHelp =
    std::string(
        "Usage: zentor-tool zpk pack (--hex FILE | --bin FILE) --name NAME --version VERSION\n"
        "                            [--start-offset N] --output FILE\n"
        "\n"
        "Builds a .zpk firmware file.\n"
        "  --hex FILE          Intel HEX source: format word 0x0400, the text stored as is;\n"
        "                      it must convert into an image with at least one data byte\n"
        "                      (addresses 0x0000 to 0xFFFE)\n"
        "  --bin FILE          binary source: format word 0x0500; the whole .zpk file,\n"
        "                      header included, is the image (at most 65536 bytes)\n"
        "  --name NAME         firmware name, 1 to 16 characters\n"
        "  --version VERSION   firmware version, 1 to 6 characters\n"
        "  --start-offset N    image offset where writing begins (HEX only; decimal or 0x..;\n"
        "                      default 0; must lie inside the image)\n"
        "  -o, --output FILE   the .zpk file to write; an existing one is replaced only\n"
        "                      once the new one is written whole\n"
        "\n") +
    kExitStatusHelp;

int FileProblem(const ToolContext& context, int code, const std::string& error) {
  std::fprintf(context.err, "zentor-tool zpk: %s\n", error.c_str());
  return code;
}

// Reads the whole file; when it cannot, says why and gives the exit code.
std::optional<int> ReadFile(const fs::path& path, std::vector<uint8_t>& bytes,
                            const ToolContext& context) {
  std::error_code detail;
  const FileReadError read = ReadWholeFile(path, bytes, UINT64_MAX, &detail);
  if (read == FileReadError::kNone) return std::nullopt;
  std::string why = "cannot read '" + path.string() + "': " + FileReadErrorText(read);
  if (detail) why += " (" + detail.message() + ")";
  return FileProblem(context,
                     read == FileReadError::kMissing ? exit_code::kFileNotFound
                                                     : exit_code::kNotWritten,
                     why);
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

int Info(std::span<const std::string> args, const ToolContext& context) {
  CLI::App app;
  std::string file;
  bool as_json = false;
  bool ignore_checksums = false;
  app.add_option("file", file);
  app.add_flag("--json", as_json);
  app.add_flag("--ignore-hex-checksums", ignore_checksums);
  if (auto code = ParseCommand(app, "zpk info", args, kInfoHelp.c_str(), context)) return *code;
  if (file.empty()) return UsageError(context, "zpk info", "give one FILE");
  const fs::path path = file;

  std::vector<uint8_t> bytes;
  if (auto code = ReadFile(path, bytes, context)) return *code;
  // The image exactly as the update sequence decodes it.
  const FirmwareResult<FirmwareImage> image =
      DecodeFirmware(bytes, {.ignore_checksums = ignore_checksums});
  const auto header = ParseFirmwareHeader(bytes);
  const std::string refusal =
      "'" + path.string() + "' does not convert: " + FirmwareErrorText(image.error());
  if (as_json) {
    // One object of a file that converts, nothing of one that does not.
    if (!image.ok()) return FileProblem(context, exit_code::kNotWritten, refusal);
    const json object = {
        {"file", path.string()},
        {"file_size", bytes.size()},
        {"format_word", header->format_word},
        {"format", header->format_word == kFormatHex ? "hex" : "image"},
        {"header_length", header->header_length},
        {"name", FieldToText(header->name.data(), header->name.size())},
        {"version", FieldToText(header->version.data(), header->version.size())},
        {"payload_length", header->payload_length},
        {"start_offset", image->start_offset},
        {"ident", image->ident_text},
        {"family", FileFamily(image->header)},
        {"image_size", image->bytes.size()},
        {"blocks", BlockCount(image->bytes.size(), image->start_offset)},
        {"file_sha256", image->file_sha256},
        {"image_sha256", image->image_sha256},
    };
    std::fprintf(context.out, "%s\n",
                 object.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
    return exit_code::kSuccess;
  }
  // The header's fields are shown whenever there is a whole header, also for
  // a file that is refused: they help to see why.
  std::fprintf(context.out, "file             : %s\n", path.string().c_str());
  std::fprintf(context.out, "file size        : %zu bytes\n", bytes.size());
  if (!header) return FileProblem(context, exit_code::kNotWritten, refusal);
  const char* kind = header->format_word == kFormatHex     ? " (Intel HEX payload)"
                     : header->format_word == kFormatImage ? " (the file is the image)"
                                                           : " (unknown)";
  std::fprintf(context.out, "format word      : 0x%04X%s\n", header->format_word, kind);
  std::fprintf(context.out, "header length    : %u\n", header->header_length);
  std::fprintf(context.out, "firmware name    : %s\n",
               FieldText(header->name.data(), header->name.size()).c_str());
  std::fprintf(context.out, "firmware version : %s\n",
               FieldText(header->version.data(), header->version.size()).c_str());
  std::fprintf(context.out, "payload length   : %u bytes\n", header->payload_length);
  std::fprintf(context.out, "start offset     : %u (0x%X)\n", header->start_offset,
               header->start_offset);
  std::fprintf(context.out, "ident text       : \"%s\"\n",
               Printable(FirmwareIdentText(*header)).c_str());
  std::fprintf(context.out, "family           : \"%s\"\n", Printable(FileFamily(*header)).c_str());
  if (!image.ok()) return FileProblem(context, exit_code::kNotWritten, refusal);
  const uint64_t image_size = image->bytes.size();
  const uint64_t start_offset = image->start_offset;
  std::fprintf(context.out, "image size       : %llu bytes\n",
               static_cast<unsigned long long>(image_size));
  std::fprintf(context.out, "blocks           : %llu of %llu bytes, from image offset %llu\n",
               static_cast<unsigned long long>(BlockCount(image_size, start_offset)),
               static_cast<unsigned long long>(kBlockSize),
               static_cast<unsigned long long>(start_offset));
  std::fprintf(context.out, "file sha256      : %s\n", image->file_sha256.c_str());
  std::fprintf(context.out, "image sha256     : %s\n", image->image_sha256.c_str());
  return exit_code::kSuccess;
}

int Check(std::span<const std::string> args, const ToolContext& context) {
  CLI::App app;
  std::string file;
  app.add_option("file", file);
  if (auto code = ParseCommand(app, "zpk check", args, kCheckHelp.c_str(), context)) return *code;
  if (file.empty()) return UsageError(context, "zpk check", "give one FILE");
  const fs::path path = file;
  std::vector<uint8_t> bytes;
  if (auto code = ReadFile(path, bytes, context)) return *code;

  const std::string shown = PrintablePath(path.string());
  size_t faults = 0;
  const auto say = [&](const FirmwareError& fault) {
    ++faults;
    std::fprintf(context.out, "%s: %s\n", shown.c_str(), FirmwareErrorText(fault).c_str());
  };
  const FirmwareResult<FirmwareImage> image = DecodeFirmware(bytes);
  const auto header = ParseFirmwareHeader(bytes);
  if (!image.ok()) {
    // A HEX payload's faults one by one; a refusal of the header or of the
    // image as a whole is one fault.
    if (header && image.error().line != 0) {
      CheckIntelHex(std::span<const uint8_t>(bytes).subspan(header->header_length,
                                                             header->payload_length),
                    say);
    } else {
      say(image.error());
    }
  }
  if (faults == 0) {
    std::fprintf(context.out, "%s: no fault\n", shown.c_str());
    return exit_code::kSuccess;
  }
  std::fprintf(context.out, "%s: %zu %s\n", shown.c_str(), faults,
               faults == 1 ? "fault" : "faults");
  return exit_code::kNotWritten;
}

// Copies text into a fixed field; false when it does not fit or is empty.
template <size_t N>
bool SetField(std::array<char, N>& field, const std::string& text) {
  if (text.empty() || text.size() > N) return false;
  field.fill('\0');
  std::copy(text.begin(), text.end(), field.begin());
  return true;
}

int Pack(std::span<const std::string> args, const ToolContext& context) {
  CLI::App app;
  std::string hex_source, bin_source, name, version, start_offset, output;
  app.add_option("--hex", hex_source);
  app.add_option("--bin", bin_source);
  app.add_option("--name", name);
  app.add_option("--version", version);
  app.add_option("--start-offset", start_offset);
  app.add_option("-o,--output", output);
  const char* help = kPackHelp.c_str();
  if (auto code = ParseCommand(app, "zpk pack", args, help, context)) return *code;
  const auto usage = [&](const std::string& error) {
    return UsageError(context, "zpk pack", error);
  };
  const bool hex = app.count("--hex") != 0;
  if (hex == (app.count("--bin") != 0)) return usage("give exactly one of --hex and --bin");
  for (const char* required : {"--name", "--version", "--output"}) {
    if (app.count(required) == 0) return usage(std::string(required) + " is required");
  }

  FirmwareHeader header;
  header.format_word = hex ? kFormatHex : kFormatImage;
  header.header_length = kFirmwareHeaderSize;
  if (!SetField(header.name, name)) return usage("--name needs 1 to 16 characters");
  if (!SetField(header.version, version)) return usage("--version needs 1 to 6 characters");
  if (app.count("--start-offset") != 0) {
    if (!hex) return usage("--start-offset applies to --hex only");
    const auto offset = ParseUnsigned(start_offset, UINT32_MAX);
    if (!offset) return usage("--start-offset needs a number");
    header.start_offset = static_cast<uint32_t>(*offset);
  }

  const fs::path source = hex ? hex_source : bin_source;
  const fs::path target = output;
  std::error_code ec;
  if (fs::exists(target, ec) && fs::equivalent(source, target, ec)) {
    return usage("the output would overwrite the source");
  }
  std::vector<uint8_t> payload;
  if (auto code = ReadFile(source, payload, context)) return *code;

  if (hex) {
    if (payload.size() > UINT32_MAX) {
      return FileProblem(context, exit_code::kNotWritten, "the HEX file is too large");
    }
    // The decoder's own reason, with the line, for a text that does not convert.
    const FirmwareResult<std::vector<uint8_t>> image = DecodeIntelHex(payload);
    if (!image.ok()) {
      return FileProblem(context, exit_code::kNotWritten,
                         "'" + source.string() +
                             "' does not convert: " + FirmwareErrorText(image.error()));
    }
    if (image->empty()) {
      return FileProblem(context, exit_code::kNotWritten,
                         "'" + source.string() + "' holds no data record: the image would be empty");
    }
    if (header.start_offset != 0 && header.start_offset >= image->size()) {
      return FileProblem(context, exit_code::kNotWritten,
                         "the start offset lies beyond the image of " +
                             std::to_string(image->size()) + " bytes");
    }
  } else if (payload.size() + kFirmwareHeaderSize > kImageFileMaxSize) {
    return FileProblem(context, exit_code::kNotWritten,
                       "the image would exceed " + std::to_string(kImageFileMaxSize) + " bytes");
  }
  header.payload_length = static_cast<uint32_t>(payload.size());

  const auto header_bytes = EncodeFirmwareHeader(header);
  std::vector<uint8_t> file(header_bytes.begin(), header_bytes.end());
  file.insert(file.end(), payload.begin(), payload.end());
  // The packed file must give an image the way a run decodes it.
  if (const FirmwareResult<FirmwareImage> decoded = DecodeFirmware(file); !decoded.ok()) {
    return FileProblem(context, exit_code::kNotWritten,
                       "the packed file would not convert: " + FirmwareErrorText(decoded.error()));
  }
  // An existing output stays as it was unless the new file is written whole.
  if (const std::error_code written = ReplaceFileContent(target, file)) {
    return FileProblem(context, exit_code::kNotWritten,
                       "cannot write '" + target.string() + "': " + written.message());
  }
  return exit_code::kSuccess;
}

}  // namespace

int RunZpkCommand(std::span<const std::string> args, const ToolContext& context) {
  if (args.empty()) {
    return UsageError(context, "zpk", "missing command (info, check or pack)");
  }
  const std::string& command = args[0];
  if (command == "--help" || command == "-h") {
    std::fputs(kZpkUsage, context.out);
    std::fputs(kExitStatusHelp, context.out);
    return exit_code::kSuccess;
  }
  if (command == "info") return Info(args.subspan(1), context);
  if (command == "pack") return Pack(args.subspan(1), context);
  if (command == "check") return Check(args.subspan(1), context);
  return UsageError(context, "zpk", "unknown command '" + Printable(command) + "'");
}

}  // namespace zentor::tool
