#include "update/message_boxes.h"

namespace zentor {

bool StreamBoxes::Show(const BoxRequest& request) {
  std::FILE* stream = request.kind == BoxKind::kHelp ? out_ : err_;
  std::fprintf(stream, "%s\n", request.text.c_str());
  std::fflush(stream);
  return request.kind != BoxKind::kConfirmation;
}

}  // namespace zentor
