#pragma once

// Owners of libcurl handles and the process's one-time global initialisation. Include only
// from .cc files.

#include <curl/curl.h>

#include <memory>

#include "platform/handles.h"

namespace senlo::platform {

inline void FreeCurlShare(CURLSH* share) { curl_share_cleanup(share); }

using CurlEasy = std::unique_ptr<CURL, FreeWith<curl_easy_cleanup>>;
using CurlHeaders = std::unique_ptr<curl_slist, FreeWith<curl_slist_free_all>>;
using CurlShare = std::unique_ptr<CURLSH, FreeWith<FreeCurlShare>>;

// curl_global_init, once per process, before the first handle; never undone.
inline void EnsureCurlGlobalInit() {
  static const bool done = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)done;
}

}  // namespace senlo::platform
