#pragma once

// Lexical path cleaning, shared by the proc reader, configuration paths and request URLs.

#include <string>
#include <string_view>

namespace senlo::platform {

// The shortest equivalent of a slash-separated path: repeated separators collapsed, "."
// elements removed, ".." resolved against the element before it (a rooted path never climbs
// above "/"), no trailing separator. An empty path cleans to ".".
std::string CleanPath(std::string_view path);

}  // namespace senlo::platform
