// Fitting a window into the screen it opens on: the size a window asks for where it fits, else
// the largest size inside the monitor's work area (the screen less its panels), with the window
// manager's frame left room. A minimum larger than what fits shrinks with it, so that the window
// can still be made to fit.
#pragma once

namespace vantoro::platform {

struct Size {
  int width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

struct FittedWindow {
  Size size;      // the inner size to open with
  Size minimum;   // the inner size it may not be made smaller than (0: none)
  bool operator==(const FittedWindow&) const = default;
};

/// `wanted` and `minimum` are inner sizes, `work_area` the monitor's work area and `frame` what
/// the frame adds around the inner size, all in logical pixels. An empty work area (not known)
/// leaves the window as asked.
FittedWindow fit_window(Size wanted, Size minimum, Size work_area, Size frame);

}  // namespace vantoro::platform
