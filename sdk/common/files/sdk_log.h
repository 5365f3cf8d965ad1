#pragma once

// Stand-in for the client library's levelled logger until it lands: the calls are in place and
// their texts final, the lines go nowhere yet.

#include <string_view>

namespace senlo::common::sdklog {

template <class... A>
void Debugf(std::string_view /*format*/, const A&... /*args*/) {}

template <class... A>
void Logf(std::string_view /*format*/, const A&... /*args*/) {}

}  // namespace senlo::common::sdklog
