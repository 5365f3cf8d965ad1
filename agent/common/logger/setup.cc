/*
 * Keeps one process-wide log-file state behind a mutex. SetupLogger expands environment references
 * in the path, creates a rotating writer and points the plain logger at it. LogFileWriter,
 * UseLogFile, CloseLogger and GetPluginLogger read or act on the current writer under the same
 * lock. Each setup makes a fresh writer and a fresh plugin mutex, while every earlier writer stays
 * alive in a list because loggers hold references to it. ExpandEnv scans for "$" and relies on
 * ShellName to measure each reference.
 */
#include "agent/common/logger/setup.h"

#include <vector>

#include "agent/common/logger/logger.h"
#include "agent/common/logger/plugin_logger.h"
#include "platform/mutex.h"
#include "platform/rotatelog/rotating_file.h"

namespace senlo::logger {
namespace {

constexpr std::string_view kLogFilepathFormat = "logFilepath: %s, expanded: %s";

// The package's process-wide state. Never destroyed, nor are the writers it made: loggers
// hold plain references to them.
struct LogFileState {
  platform::Mutex mu;
  // The writer loggers are pointed at; null until a SetupLogger call with a non-empty path.
  rotatelog::RotatingFile* file SENLO_GUARDED_BY(mu) = nullptr;
  // Owns every writer ever made, so a replaced writer stays valid for loggers that still reference
  // it.
  std::vector<std::unique_ptr<rotatelog::RotatingFile>> files SENLO_GUARDED_BY(mu);
  // Replaced on each setup, so plugin loggers on a new file serialize on a new mutex while older
  // ones keep theirs through shared ownership.
  std::shared_ptr<platform::Mutex> plugin_mu SENLO_GUARDED_BY(mu);
  platform::Clock* clock SENLO_GUARDED_BY(mu) = nullptr;  // Set with `file`.
};

LogFileState& State() {
  // Heap-allocated and never freed so the state outlives static destructors; the function-local
  // static makes first construction thread-safe.
  static LogFileState* const state = new LogFileState();
  return *state;
}

bool IsShellSpecial(char c) {
  // Digits count as special, so "$12" reads the one-character name "1" and leaves "2" literal,
  // while "${12}" reads "12".
  return c == '*' || c == '#' || c == '$' || c == '@' || c == '!' || c == '?' || c == '-' || (c >= '0' && c <= '9');
}

bool IsNameChar(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The variable name at the front of `text` (just after a "$") and how many bytes it spans.
// An empty name with a non-zero width is bad syntax to drop.
std::pair<std::string_view, size_t> ShellName(std::string_view text) {
  // Braced form: "{HOME}/x" finds '}' at index 5, giving name "HOME" and width 6.
  if (text[0] == '{') {
    if (text.size() > 2 && IsShellSpecial(text[1]) && text[2] == '}') return {text.substr(1, 1), 3};
    for (size_t i = 1; i < text.size(); ++i) {
      if (text[i] == '}')
        return i == 1 ? std::pair{std::string_view(), size_t{2}} : std::pair{text.substr(1, i - 1), i + 1};
    }
    // No closing brace: an empty name of width 1 makes ExpandEnv drop only "${" and copy the rest
    // literally.
    return {std::string_view(), 1};
  }
  if (IsShellSpecial(text[0])) return {text.substr(0, 1), 1};
  size_t i = 0;
  while (i < text.size() && IsNameChar(text[i])) ++i;
  // A first character that is neither special nor a name character gives width 0, which ExpandEnv
  // turns back into a literal "$".
  return {text.substr(0, i), i};
}

}  // namespace

std::string ExpandEnv(std::string_view text, const platform::Env& env) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t j = 0; j < text.size(); ++j) {
    // A trailing "$" is skipped here and copied by the final append; this also keeps ShellName's
    // input non-empty.
    if (text[j] != '$' || j + 1 >= text.size()) continue;
    out.append(text.substr(copied, j - copied));
    const auto [name, width] = ShellName(text.substr(j + 1));
    if (!name.empty()) {
      out += env.Get(name);
    } else if (width == 0) {
      out += '$';
    }
    // For "a$HOME/b": j=1, width 4, so j becomes 5 and copied 6; the loop resumes at '/', and the
    // final append copies "/b".
    j += width;
    copied = j + 1;
  }
  out.append(text.substr(std::min(copied, text.size())));
  return out;
}

void SetupLogger(std::string_view path, const platform::Env& env, platform::Clock& clock) {
  // Flags are set even when no file follows.
  Plain().SetFlags(logging::kDate | logging::kTime | logging::kMicroseconds | logging::kShortFile);
  // An empty path leaves the output and the state untouched, so LogFileWriter stays null and
  // GetPluginLogger returns null.
  if (path.empty()) return;
  const std::string expanded = ExpandEnv(path, env);
  // Goes to the previous output, recording the path before the switch.
  Printf(kLogFilepathFormat, path, expanded);

  LogFileState& state = State();
  rotatelog::RotatingFile* file = nullptr;
  {
    platform::MutexLock lock(state.mu);
    state.plugin_mu = std::make_shared<platform::Mutex>();
    // The old writer is closed but stays in `files` for loggers still holding it.
    if (state.file != nullptr) (void)state.file->Close();
    state.files.push_back(std::make_unique<rotatelog::RotatingFile>(rotatelog::Settings{.filename = expanded}, clock));
    file = state.files.back().get();
    state.file = file;
    state.clock = &clock;
  }
  Plain().SetOutput(*file);
  Printf(kLogFilepathFormat, path, expanded);
}

void CloseLogger() {
  LogFileState& state = State();
  platform::MutexLock lock(state.mu);
  if (state.file != nullptr) (void)state.file->Close();
}

void UseLogFile() {
  if (platform::Writer* file = LogFileWriter()) Plain().SetOutput(*file);
}

platform::Writer* LogFileWriter() {
  LogFileState& state = State();
  platform::MutexLock lock(state.mu);
  return state.file;
}

std::shared_ptr<logging::StructuredLogger> GetPluginLogger(std::string_view name) {
  LogFileState& state = State();
  platform::MutexLock lock(state.mu);
  // `clock` is non-null whenever `file` is, since SetupLogger sets both under one lock.
  if (state.file == nullptr) return nullptr;
  return NewPluginLogger(name, *state.file, state.plugin_mu, *state.clock);
}

}  // namespace senlo::logger
