#pragma once

#include <span>
#include <string>

namespace korvane {

/// Forms the command-line text from arguments that the system has already split: joined by
/// single spaces, each argument that is empty or holds a space or tab put in double quotes,
/// unless it holds a double quote of its own, in which case it stands as typed.
std::u16string JoinArguments(std::span<const char* const> arguments);

}  // namespace korvane
