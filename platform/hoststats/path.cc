/*
 * Builds paths from an environment variable: EnvPath takes the variable's value or a fallback, and
 * JoinPath appends the elements with slashes and cleans the result.
 */
#include "platform/hoststats/path.h"

namespace senlo::hoststats {

std::string JoinPath(std::string_view base, std::initializer_list<std::string_view> elements) {
  std::string joined(base);
  for (std::string_view element : elements) {
    if (element.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += element;
  }
  // Empty base and elements give "" rather than CleanPath's ".".
  return joined.empty() ? std::string() : CleanPath(joined);
}

std::string EnvPath(const platform::Env& env, std::string_view key, std::string_view fallback,
                    std::initializer_list<std::string_view> elements) {
  std::string value = env.Get(key);
  if (value.empty()) value = fallback;
  // Without elements the value is returned uncleaned.
  if (elements.size() == 0) return value;
  return JoinPath(value, elements);
}

}  // namespace senlo::hoststats
