#pragma once

// The user's home directory and the "~/" expansion of configured paths, plus the bundle of
// environment, home and file cache that the region tables and configuration providers read from.
// Tests build a UserEnvironment over a FakeEnv, a temporary home and their own FileCache.

#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/path.h"
#include "sdk/common/files/file_cache.h"

namespace senlo::common::files {

// The home directory of the current user account; failing that $HOME; failing that $USERPROFILE;
// failing all three, empty.
std::string UserHomeDir(const platform::Env& env);

// Lexical clean of a slash-separated path (see platform/path.h).
using platform::CleanPath;

// CleanPath, then "~" alone becomes `home` and a leading "~/" is replaced by `home`. Other paths
// ("~user/x" included) are returned cleaned.
std::string ExpandPath(std::string_view path, std::string_view home);

// What the configuration code reads besides its own settings. The pointers are borrowed and must
// outlive every user of the bundle.
struct UserEnvironment {
  platform::Env* env = nullptr;
  FileCache* files = nullptr;
  std::string home;  // The user's home directory, as UserHomeDir gives it.

  std::string Expand(std::string_view path) const { return ExpandPath(path, home); }
};

// The real environment, the process-wide file cache and the account's home directory.
UserEnvironment ProcessUserEnvironment();

}  // namespace senlo::common::files
