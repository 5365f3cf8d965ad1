#include "platform/errno_text.h"

#include <cctype>
#include <cstring>

namespace senlo::platform {

std::string ErrnoText(int error) {
  // strerrordesc_np hands out the C library's constant table entry: no buffer shared between threads.
  const char* description = ::strerrordesc_np(error);
  if (description == nullptr) return "errno " + std::to_string(error);
  std::string text = description;
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace senlo::platform
