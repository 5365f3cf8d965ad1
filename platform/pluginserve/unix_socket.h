#pragma once

// The Unix-domain socket the plugin serves on: where it lives, its fresh name, its group.

#include <memory>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/random.h"

namespace senlo::pluginserve {

// PLUGIN_UNIX_SOCKET_DIR, else TMPDIR, else /tmp.
std::string SocketDir(const platform::Env& env);

// A fresh path "<dir>/plugin<decimal digits>" that no other file holds, reserved the way a temp
// file is (created exclusively, then removed for the listener to bind). Fails when the
// directory is unusable or the path does not fit a socket address.
[[nodiscard]] Result<std::string> ReserveSocketPath(std::string_view dir, platform::Random& random);

// Gives the socket file `group` (all digits: a group id; otherwise a group name looked up) and
// mode 0660, so the host's group may connect.
[[nodiscard]] Result<void> SetSocketGroup(const std::string& path, std::string_view group);

// A socket is bound out of others' reach and shows at its final path only once it has its group
// and mode: the listener binds inside a fresh directory of mode 0700 beside the final path, and
// Publish renames the finished socket into place. Whatever the umask, nobody but the owner (and
// root) can connect before then.
//
//   auto staging = SocketStaging::New(path);   // path from ReserveSocketPath
//   bind(...staging->BindPath()...); listen(...);
//   staging->Publish(group);                   // now at `path`, mode 0660, group `group`
class SocketStaging {
 public:
  // Makes the private directory in the directory of `final_path`.
  [[nodiscard]] static Result<std::unique_ptr<SocketStaging>> New(std::string final_path);
  // Removes the private directory, and the socket in it when it was not published.
  ~SocketStaging();
  SocketStaging(const SocketStaging&) = delete;
  SocketStaging& operator=(const SocketStaging&) = delete;

  // Where to bind.
  const std::string& BindPath() const { return bind_path_; }
  // Gives the bound socket `group` and mode 0660 (as SetSocketGroup; nothing when `group` is
  // empty), then moves it to the final path, which must not exist.
  [[nodiscard]] Result<void> Publish(std::string_view group);

 private:
  SocketStaging(std::string dir, std::string final_path);

  std::string dir_;
  std::string bind_path_;
  std::string final_path_;
};

}  // namespace senlo::pluginserve
