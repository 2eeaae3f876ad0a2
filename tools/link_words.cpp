#include "tools/link_words.h"

#include "plccom/link_description.h"

namespace zentor::tool {

std::string LinkFailureText(const CpmLink& cpm, const FlashResult& result, FlashSlot slot) {
  const std::string where = "the CPM at " + cpm.FullName();
  switch (result.outcome) {
    case FlashOutcome::kCpmNotReachable:
      if (result.open_code != OpenCode::kLinkFailed && result.open_code != OpenCode::kOpen) {
        return where + " cannot be reached: " + OpenCodeText(result.open_code);
      }
      return FlashResultText(result, slot, PlaceOf(cpm));
    case FlashOutcome::kCpmNotReady:
      if (SilentOnOpenlessLink(result.status, PlaceOf(cpm))) {
        return FlashResultText(result, slot, PlaceOf(cpm));
      }
      return where + " answered, but its identification and parameter blocks could not be read (" +
             StatusText(result.status) + ")";
    case FlashOutcome::kLinkLost:
      return where + " stopped answering (" + StatusText(result.status) + ")";
    default:
      return FlashResultText(result, slot, PlaceOf(cpm));
  }
}

CpmPlace PlaceOf(const CpmLink& cpm) {
  switch (cpm.kind) {
    case CpmLinkKind::kEthernet:
      return {cpm.FullName(), LinkKind::kEthernet};
    case CpmLinkKind::kSerial:
      return {cpm.FullName(), LinkKind::kSerial};
    case CpmLinkKind::kUsb:
      return {cpm.FullName(), LinkKind::kUsb};
  }
  return {cpm.FullName(), LinkKind::kEthernet};
}

}  // namespace zentor::tool
