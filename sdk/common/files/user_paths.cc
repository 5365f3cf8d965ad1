/*
 * Finds the current user's home directory, from the account database first and the environment
 * after, and expands a leading "~" in configured paths against it. ProcessUserEnvironment bundles
 * the process environment, the shared file cache and that home.
 */
#include "sdk/common/files/user_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "platform/platform.h"

namespace senlo::common::files {
namespace {

std::string AccountHomeDir() {
  // sysconf gives -1 when the size has no fixed bound, so a 16384-byte buffer is used then; an
  // unknown uid or a lookup error yields "", which sends UserHomeDir on to the environment.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return "";
  return found->pw_dir != nullptr ? std::string(found->pw_dir) : std::string();
}

}  // namespace

std::string UserHomeDir(const platform::Env& env) {
  if (std::string home = AccountHomeDir(); !home.empty()) return home;
  if (std::string home = env.Get("HOME"); !home.empty()) return home;
  return env.Get("USERPROFILE");
}

// Example: "~/a/../b" cleans to "~/b" and becomes the clean of home + "/b"; "~user/x" is only
// cleaned.
std::string ExpandPath(std::string_view path, std::string_view home) {
  std::string cleaned = CleanPath(path);
  if (cleaned == "~") return std::string(home);
  if (cleaned.starts_with("~/")) return CleanPath(std::string(home) + "/" + cleaned.substr(2));
  return cleaned;
}

UserEnvironment ProcessUserEnvironment() {
  platform::Env& env = platform::Platform::Process().env;
  return UserEnvironment{.env = &env, .files = &ProcessFileCache(), .home = UserHomeDir(env)};
}

}  // namespace senlo::common::files
