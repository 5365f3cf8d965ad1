#pragma once

// Owners of C handles: one deleter template; each library's aliases live in its own wrapper
// header (curl_handles.h, ssl_handles.h) that only .cc files include.

#include <memory>

namespace senlo::platform {

template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};

}  // namespace senlo::platform
