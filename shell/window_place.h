#pragma once

// Where a window of the program opens: centred on the screen's free area, and
// when other windows of the program are open already, moved right and down
// by one step for each, so that a second window started at once does not
// open exactly over the first. Each open window holds a lock of its place
// (the same locks as the runs, named "window-N"), which its process keeps
// while the window lives and the system drops when the process ends.

#include <memory>

#include "base/run_lock.h"

namespace zentor {

// How many places a window may take; past them a window takes the first.
inline constexpr int kWindowPlaces = 8;
// The step between two places, at 96 pixels per inch.
inline constexpr int kWindowPlaceStepPx = 24;

struct WindowPlace {
  int index = 0;  // 0: the centre
  // Held while the window is open; none without locks, or when every place
  // is taken or no lock can be made (the window then takes the centre).
  std::unique_ptr<RunLockHold> hold;
};

// The first place no other open window holds. locks may be null.
WindowPlace TakeWindowPlace(RunLocks* locks);

// A rectangle in a screen's pixels.
struct ScreenRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

struct ScreenPoint {
  int x = 0;
  int y = 0;
};

// The top left corner of a window with the frame size given, opened at the
// place in the area: centred, then index steps (scaled to dpi) to the right
// and down, kept inside the area as far as the window fits into it.
ScreenPoint WindowPosition(const ScreenRect& area, int width, int height, int index, int dpi);

}  // namespace zentor
