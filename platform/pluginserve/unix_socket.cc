/*
 * Picks, reserves, stages and publishes the Unix socket path the plugin serves on. SocketDir
 * chooses the directory, and ReserveSocketPath claims a fresh name in it by creating a file and
 * then removing it. SocketStaging has the listener bind inside a private directory beside that
 * name, and Publish gives the socket its group and mode through SetSocketGroup before renaming it
 * onto the reserved name. LookupGid turns a group given as digits or as a name into the id
 * SetSocketGroup needs.
 */
#include "platform/pluginserve/unix_socket.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/errno_text.h"
#include "platform/gofmt/quote.h"

namespace senlo::pluginserve {
namespace {

Error OsError(std::string_view op, std::string_view path, int err) {
  return Error(std::string(op) + " " + std::string(path) + ": " + platform::ErrnoText(err));
}

// A group made only of digits is taken as a numeric id; anything else, the empty string included,
// is looked up by name with getgrnam_r.
Result<gid_t> LookupGid(std::string_view group) {
  if (!group.empty() && std::ranges::all_of(group, [](char c) { return c >= '0' && c <= '9'; })) {
    unsigned long gid = 0;
    auto [end, ec] = std::from_chars(group.data(), group.data() + group.size(), gid);
    // The largest gid_t is refused because chown takes (gid_t)-1 to mean leave the group
    // unchanged; with a 32-bit gid_t, 4294967294 parses and 4294967295 fails.
    if (ec != std::errc() || gid > static_cast<gid_t>(-1) - 1) {
      return Fail("failed to parse gid " + gofmt::Quote(group));
    }
    return static_cast<gid_t>(gid);
  }
  std::string name(group);
  std::vector<char> buffer(16384);
  struct group entry {};
  struct group* found = nullptr;
  int err = 0;
  // getgrnam_r gives ERANGE when the buffer cannot hold the entry; the buffer grows fourfold from
  // 16 KiB, so 64 KiB, 256 KiB and 1 MiB are tried, and an ERANGE at 1 MiB is reported as the
  // error.
  while ((err = getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 4);
  }
  if (found == nullptr) {
    // found stays null both when the lookup failed and when no such group exists; err tells the
    // two apart.
    std::string why = err != 0 ? platform::ErrnoText(err) : "unknown group " + name;
    return Fail("failed to find gid from " + gofmt::Quote(group) + ": group: " + why);
  }
  return found->gr_gid;
}

}  // namespace

std::string SocketDir(const platform::Env& env) {
  // An empty variable counts as unset and falls through to the next choice.
  if (std::string dir = env.Get("PLUGIN_UNIX_SOCKET_DIR"); !dir.empty()) return dir;
  if (std::string dir = env.Get("TMPDIR"); !dir.empty()) return dir;
  return "/tmp";
}

Result<std::string> ReserveSocketPath(std::string_view dir, platform::Random& random) {
  std::string prefix(dir);
  if (!prefix.ends_with('/')) prefix += '/';
  prefix += "plugin";
  for (int attempt = 0; attempt < 10000; ++attempt) {
    // The number is drawn from [0, 2^32), so the name is "plugin" followed by one to ten digits.
    std::string path = prefix + std::to_string(random.Int63n(int64_t{1} << 32));
    // Checked on each attempt because the digit count varies; >= leaves room for the terminating
    // NUL in sun_path.
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
      return Fail("socket path " + gofmt::Quote(path) + " is too long for a Unix socket address");
    }
    // O_EXCL makes the create fail with EEXIST when any file already has the name, so only an
    // unheld name is returned; EEXIST tries another number, and any other error ends the search.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Fail(OsError("open", path, errno));
    }
    ::close(fd);
    // The placeholder is removed so the listener can bind at the name.
    if (::unlink(path.c_str()) != 0) return Fail(OsError("remove", path, errno));
    return path;
  }
  return Fail("open " + prefix + "*: too many files with that name");
}

Result<void> SetSocketGroup(const std::string& path, std::string_view group) {
  Result<gid_t> gid = LookupGid(group);
  if (!gid) return Fail(std::move(gid.error()));
  // The owner is left as it is by passing (uid_t)-1; the mode is set after the group, so 0660 only
  // ever applies with the intended group.
  if (::chown(path.c_str(), static_cast<uid_t>(-1), *gid) != 0) return Fail(OsError("chown", path, errno));
  if (::chmod(path.c_str(), 0660) != 0) return Fail(OsError("chmod", path, errno));
  return {};
}

Result<std::unique_ptr<SocketStaging>> SocketStaging::New(std::string final_path) {
  // With no slash, the staging directory goes in the working directory; for /tmp/plugin123 the
  // template is /tmp/.pXXXXXX, whose six X mkdtemp fills in.
  const size_t slash = final_path.rfind('/');
  std::string dir_template =
      (slash == std::string::npos ? std::string(".") : final_path.substr(0, slash)) + "/.pXXXXXX";
  // The 2 is for the "/s" that makes the bind path; mkdtemp keeps the length, so a template that
  // passes leaves a bind path that fits sun_path with its NUL.
  if (dir_template.size() + 2 >= sizeof(sockaddr_un{}.sun_path)) {
    return Fail("socket path " + gofmt::Quote(dir_template + "/s") + " is too long for a Unix socket address");
  }
  // mkdtemp makes the directory with mode 0700, whatever the umask.
  if (::mkdtemp(dir_template.data()) == nullptr) return Fail(OsError("mkdir", dir_template, errno));
  // The constructor is private, so every staging comes through New with its directory already
  // made.
  return std::unique_ptr<SocketStaging>(new SocketStaging(std::move(dir_template), std::move(final_path)));
}

SocketStaging::SocketStaging(std::string dir, std::string final_path)
    : dir_(std::move(dir)), bind_path_(dir_ + "/s"), final_path_(std::move(final_path)) {}

// Return values are ignored: after Publish the socket has moved and the directory is gone, and
// before a bind there is no socket, so these calls may find nothing.
SocketStaging::~SocketStaging() {
  ::unlink(bind_path_.c_str());
  ::rmdir(dir_.c_str());
}

// Group and mode are set while the socket is still inside the 0700 directory, before anyone else
// can reach it.
Result<void> SocketStaging::Publish(std::string_view group) {
  if (!group.empty()) {
    if (Result<void> set = SetSocketGroup(bind_path_, group); !set) return set;
  }
  // Never over another file: the final name was only reserved, and someone may have taken it since.
  if (::renameat2(AT_FDCWD, bind_path_.c_str(), AT_FDCWD, final_path_.c_str(), RENAME_NOREPLACE) != 0) {
    // On failure the socket stays at the bind path, where the destructor removes it.
    return Fail(OsError("rename", final_path_, errno));
  }
  ::rmdir(dir_.c_str());
  return {};
}

}  // namespace senlo::pluginserve
