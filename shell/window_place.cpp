#include "shell/window_place.h"

#include <algorithm>
#include <string>

namespace zentor {
namespace {

constexpr char kPlaceLockPrefix[] = "window-";
constexpr int kDesignedDpi = 96;

}  // namespace

WindowPlace TakeWindowPlace(RunLocks* locks) {
  WindowPlace place;
  if (locks == nullptr) return place;
  for (int index = 0; index < kWindowPlaces; ++index) {
    RunLockResult lock = locks->TryAcquire(kPlaceLockPrefix + std::to_string(index));
    if (lock.outcome == RunLockOutcome::kHeld) {
      place.index = index;
      place.hold = std::move(lock.hold);
      return place;
    }
    // No lock can be made at all: no other window can be seen either.
    if (lock.outcome == RunLockOutcome::kUnavailable) return place;
  }
  return place;
}

ScreenPoint WindowPosition(const ScreenRect& area, int width, int height, int index, int dpi) {
  const int step = kWindowPlaceStepPx * std::max(dpi, 1) / kDesignedDpi;
  const int shift = step * std::clamp(index, 0, kWindowPlaces - 1);
  ScreenPoint point{area.left + (area.width - width) / 2 + shift,
                    area.top + (area.height - height) / 2 + shift};
  // Inside the area on the right and at the bottom first, so that a window
  // larger than the area keeps its top left corner (its title) in view.
  point.x = std::max(std::min(point.x, area.left + area.width - width), area.left);
  point.y = std::max(std::min(point.y, area.top + area.height - height), area.top);
  return point;
}

}  // namespace zentor
