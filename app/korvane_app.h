#pragma once

namespace korvane {

/// Starts the program on the system's services: loads and shows the start-up window, runs its
/// events until it is gone, and returns the exit status.
int RunKorvane();

}  // namespace korvane
