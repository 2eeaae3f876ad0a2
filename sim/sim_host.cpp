#include "sim/sim_host.h"

#include <fstream>
#include <utility>

#include "base/file_io.h"

namespace zentor::sim {

namespace {

std::string SlotText(uint8_t rack, uint8_t position) {
  return std::to_string(rack) + ":" + std::to_string(position);
}

std::string Hex(std::span<const uint8_t> bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

bool WriteFile(const std::string& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

// The word of one --expect on a module's closing write.
std::string ExpectReport(const ExpectImage& wanted, std::span<const uint8_t> image,
                         const SimModule& module) {
  const std::string who = "module " + SlotText(wanted.rack, wanted.position);
  const std::span<const uint8_t> memory = module.memory();
  if (image.size() > memory.size()) {
    return who + " does not hold the image (image of " + std::to_string(image.size()) +
           " bytes is larger than the module memory)";
  }
  for (size_t k = wanted.offset; k < image.size(); ++k) {
    if (memory[k] != image[k]) {
      return who + " does not hold the image (first difference at byte " + std::to_string(k) + ")";
    }
  }
  return who + " holds the image (" + std::to_string(image.size()) + " bytes)";
}

}  // namespace

SimHost::SimHost(SimOptions options, Clock& clock, LineSink say, LineSink note)
    : options_(std::move(options)), clock_(clock), say_(std::move(say)), note_(std::move(note)) {}

SimHost::~SimHost() { Stop(); }

std::string SimHost::Prefix(const Hosted& cpm) const {
  return options_.cpms.size() > 1 ? "cpm " + std::to_string(cpm.number) + ": " : std::string();
}

uint16_t SimHost::port(size_t index) const {
  const Hosted& cpm = *cpms_[index];
  return cpm.udp ? cpm.udp->port() : 0;
}

std::vector<std::string> SimHost::ReadyLines() const {
  std::vector<std::string> lines;
  for (const auto& cpm : cpms_) {
    lines.push_back((cpm->udp ? "zentor-sim ready on " : "zentor-sim serial on ") + cpm->link);
  }
  return lines;
}

void SimHost::Verbose(const Hosted& cpm, std::span<const uint8_t> request,
                      const std::vector<Packet>& answers) {
  const std::string prefix = Prefix(cpm);
  note_(prefix + "<- " + Hex(request));
  for (const Packet& answer : answers) note_(prefix + "-> " + Hex(answer));
  if (answers.empty()) note_(prefix + "-> (no answer)");
}

Result<std::unique_ptr<CpmSimulator>, SimStartError> SimHost::Build(Hosted& cpm) {
  auto simulator = std::make_unique<CpmSimulator>(cpm.options.cpm, clock_);
  for (const SimModuleConfig& config : cpm.options.modules) simulator->AddModule(config);
  const std::string prefix = Prefix(cpm);
  for (const ExpectImage& wanted : cpm.options.expects) {
    std::vector<uint8_t> image;
    if (ReadWholeFile(wanted.path, image) != FileReadError::kNone) {
      return SimStartError{SimStartErrorKind::kImageUnread, "cannot read image " + wanted.path};
    }
    SimModule* module = simulator->Module(wanted.rack, wanted.position);
    auto previous = module->on_closing_write;
    module->on_closing_write = [this, previous, wanted, prefix,
                                image = std::move(image)](const SimModule& m) {
      if (previous) previous(m);
      say_(prefix + ExpectReport(wanted, image, m));
    };
  }
  for (const DumpMemory& dump : cpm.options.dumps) {
    SimModule* module = simulator->Module(dump.rack, dump.position);
    auto previous = module->on_closing_write;
    module->on_closing_write = [this, previous, dump](const SimModule& m) {
      if (previous) previous(m);
      if (!WriteFile(dump.path, m.memory())) {
        note_("zentor-sim: cannot write " + dump.path);
        dump_failed_ = true;
      }
    };
  }
  if (record_open_) {
    simulator->on_request = [this, &cpm](const ReceivedRequest& request) {
      record_.Write(RequestRecordLine(cpm.number, cpm.link, request));
    };
  }
  return simulator;
}

SimStartError SimHost::Serve(Hosted& cpm, std::unique_ptr<CpmSimulator> simulator) {
  if (cpm.options.transport == SimTransport::kUdp) {
    cpm.udp = std::make_unique<UdpSimServer>(std::move(simulator));
    if (options_.verbose) {
      cpm.udp->on_exchange = [this, &cpm](std::span<const uint8_t> request,
                                          const std::vector<Packet>& answers) {
        Verbose(cpm, request, answers);
      };
    }
    // The link text is set before the first datagram is served, so every
    // record line names it.
    SimStartError bound = cpm.udp->Bind(cpm.options.address, cpm.options.port);
    if (!bound.ok()) return bound;
    cpm.link = cpm.udp->address() + ":" + std::to_string(cpm.udp->port());
    cpm.udp->Serve();
    return {};
  }
  cpm.serial_simulator = std::move(simulator);
  cpm.serial = std::make_unique<SerialTransport>([this, &cpm](std::span<const uint8_t> frame) {
    std::lock_guard<std::mutex> lock(cpm.serial_mutex);
    std::vector<Packet> answers = cpm.serial_simulator->HandleFrame(frame);
    if (options_.verbose) Verbose(cpm, frame, answers);
    return answers;
  });
  cpm.serial->SetFaults(cpm.options.serial);
  SimStartError opened = cpm.serial->Open();
  if (!opened.ok()) return opened;
  cpm.link = cpm.serial->TerminalPath();
  if (!cpm.serial->Start()) return {SimStartErrorKind::kNotServed, "cannot serve " + cpm.link};
  return {};
}

SimStartError SimHost::Start() {
  if (!cpms_.empty()) return {SimStartErrorKind::kAlreadyStarted, "already started"};
  if (!options_.record_path.empty()) {
    SimStartError opened = record_.Open(options_.record_path);
    if (!opened.ok()) return opened;
    record_open_ = true;
  }
  // Every simulator is built (and every image read) before any CPM listens.
  std::vector<std::unique_ptr<CpmSimulator>> simulators;
  for (size_t index = 0; index < options_.cpms.size(); ++index) {
    auto cpm = std::make_unique<Hosted>();
    cpm->options = options_.cpms[index];
    cpm->number = index + 1;
    cpms_.push_back(std::move(cpm));
    auto built = Build(*cpms_.back());
    if (!built.ok()) {
      cpms_.clear();
      return built.error();
    }
    simulators.push_back(std::move(*built));
  }
  for (size_t index = 0; index < cpms_.size(); ++index) {
    SimStartError served = Serve(*cpms_[index], std::move(simulators[index]));
    if (!served.ok()) {
      if (cpms_.size() > 1) served.detail = "cpm " + std::to_string(index + 1) + ": " + served.detail;
      StopServing();
      cpms_.clear();
      return served;
    }
  }
  return {};
}

void SimHost::StopServing() {
  for (auto& cpm : cpms_) {
    if (cpm->udp) cpm->udp->Stop();
    if (cpm->serial) cpm->serial->Stop();
  }
}

bool SimHost::Stop() {
  if (stopped_ || cpms_.empty()) return !dump_failed_ && !record_.failed();
  stopped_ = true;
  StopServing();
  for (size_t index = 0; index < cpms_.size(); ++index) {
    const CpmOptions& options = cpms_[index]->options;
    WithCpm(index, [this, &options](CpmSimulator& sim) {
      for (const DumpMemory& dump : options.dumps) {
        if (!WriteFile(dump.path, sim.Module(dump.rack, dump.position)->memory())) {
          note_("zentor-sim: cannot write " + dump.path);
          dump_failed_ = true;
        }
      }
    });
  }
  if (record_.failed()) note_("zentor-sim: cannot write record " + record_.path());
  return !dump_failed_ && !record_.failed();
}

}  // namespace zentor::sim
