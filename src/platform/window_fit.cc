/*
 * Fits width and height independently into the work area less the frame, then derives the minimum
 * from the fitted size.
 */
#include "platform/window_fit.h"

#include <algorithm>

namespace vantoro::platform {
namespace {

// One dimension: what fits, never below one pixel.
int fit(int wanted, int room) { return std::max(1, std::min(wanted, room)); }

}  // namespace

FittedWindow fit_window(Size wanted, Size minimum, Size work_area, Size frame) {
  if (work_area.width <= 0 || work_area.height <= 0) return {wanted, minimum};
  const Size room{work_area.width - std::max(0, frame.width),
                  work_area.height - std::max(0, frame.height)};
  FittedWindow out;
  out.size = {fit(wanted.width, room.width), fit(wanted.height, room.height)};
  // Reads the size set just above: a minimum width of 960 against a fitted 800 becomes 800, and 0
  // stays 0.
  out.minimum = {std::min(minimum.width, out.size.width), std::min(minimum.height, out.size.height)};
  return out;
}

}  // namespace vantoro::platform
