/*
 * Builds the default logger from environment variables and keeps one process-wide logger behind a
 * mutex, with an atomic copy of its level. CurrentLogger installs NewSDKLogger() on first use and
 * SetSDKLogger replaces it; both update the level mirror under the same lock. CurrentLogLevel
 * reads the mirror without locking and takes the locking path only while it still holds -1. The
 * header's Logf/Debugf templates check that level first and only then format and call Emit, so
 * dropped lines cost no formatting.
 */
#include "sdk/common/log/sdk_logger.h"

#include <fcntl.h>

#include <vector>

#include "platform/ascii.h"
#include "platform/fd.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace senlo::common::log {
namespace {

// Matching ignores case, and any unrecognised text, empty included, gives info. Setting
// KIV_SDK_DEBUG at all therefore turns logging on, and only "null" keeps it silent. For example,
// "DEBUG" is lowered to "debug" and gives kLogDebug, while "2" gives kLogInfo.
int LevelFromText(std::string_view value) {
  const std::string v = platform::ToLower(value);
  if (v == "null") return kLogNone;
  if (v == "i" || v == "info") return kLogInfo;
  if (v == "d" || v == "debug") return kLogDebug;
  if (v == "v" || v == "verbose" || v == "1") return kLogVerbose;
  return kLogInfo;
}

struct Current {
  platform::Mutex mu;
  std::shared_ptr<SDKLogger> logger SENLO_GUARDED_BY(mu);
  std::atomic<int> level{-1};  // Mirror of logger->LogLevel(); -1 until a logger is installed.
};

Current& State() {
  // Because the state is leaked, the logger can still be reached while other static objects are
  // being destroyed.
  static Current* const state = new Current;  // Never destroyed.
  return *state;
}

// Returns a shared_ptr copy, so the caller's logger stays alive for the call even if SetSDKLogger
// swaps in another one meanwhile.
std::shared_ptr<SDKLogger> CurrentLogger() {
  Current& s = State();
  platform::MutexLock lock(s.mu);
  if (!s.logger) {
    s.logger = NewSDKLogger();
    // The release store pairs with the acquire load in CurrentLogLevel.
    s.level.store(s.logger->LogLevel(), std::memory_order_release);
  }
  return s.logger;
}

}  // namespace

// kShortFile gives the "file.cc:line: " part of each line.
constexpr unsigned kLineFlags = logging::kDate | logging::kTime | logging::kMicroseconds | logging::kShortFile;

DefaultSDKLogger::DefaultSDKLogger(platform::Writer& stderr_writer, platform::Clock& clock)
    : verbose_(stderr_writer, "VERBOSE ", kLineFlags, clock),
      debug_(stderr_writer, "DEBUG ", kLineFlags, clock),
      info_(stderr_writer, "INFO ", kLineFlags, clock) {}

DefaultSDKLogger::~DefaultSDKLogger() = default;

Result<std::unique_ptr<DefaultSDKLogger>> DefaultSDKLogger::New(const Deps& deps) {
  // All three line loggers start on standard error. Without KIV_SDK_DEBUG, level_ stays kLogNone
  // and Log drops every line.
  std::unique_ptr<DefaultSDKLogger> logger(new DefaultSDKLogger(deps.stderr_writer, deps.clock));
  const std::optional<std::string> debug = deps.env.Lookup("KIV_SDK_DEBUG");
  if (!debug) return logger;

  // A mode other than f, file, c or combine (case ignored) leaves output on standard error.
  if (const std::optional<std::string> mode = deps.env.Lookup("KIV_SDK_LOG_OUTPUT_MODE")) {
    const std::string m = platform::ToLower(*mode);
    const bool to_file = m == "f" || m == "file";
    const bool combine = m == "c" || m == "combine";
    if (to_file || combine) {
      std::filesystem::path path;
      if (const std::optional<std::string> name = deps.env.Lookup("KIV_SDK_LOG_FILE")) {
        path = *name;
      } else {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(deps.clock.Now().time_since_epoch());
        // For a clock at 42 seconds past the epoch, this gives "<working_dir>/logging_42.log".
        path = deps.working_dir / gofmt::Sprintf("logging_%v%s", seconds.count(), ".log");
      }
      Result<platform::UniqueFd> file = platform::OpenFile(path.string(), O_WRONLY | O_APPEND | O_CREAT, 0644);
      if (!file) {
        // Output is called directly, so the message is written whatever the level. It goes to
        // standard error, because no output has been redirected yet.
        logger->verbose_.Output(file.error().Message(), std::source_location::current());
        return std::unexpected(std::move(file.error()));
      }
      logger->file_ = std::make_unique<platform::FdWriter>(std::move(*file), path.string());
      platform::Writer* output = logger->file_.get();
      // The tee holds raw pointers: file_ is owned by this logger, and the standard error writer
      // must outlive it.
      if (combine) {
        logger->combined_ = std::make_unique<platform::TeeWriter>(
            std::vector<platform::Writer*>{&deps.stderr_writer, logger->file_.get()});
        output = logger->combined_.get();
      }
      for (logging::LineLogger* line : {&logger->verbose_, &logger->debug_, &logger->info_}) line->SetOutput(*output);
    }
  }
  // The level is set after the output is chosen, so the announcing line lands there. It is written
  // even for "null", as "logger level set to: 0".
  logger->level_ = LevelFromText(*debug);
  logger->info_.Output(gofmt::Sprintln("logger level set to: ", logger->level_), std::source_location::current());
  return logger;
}

Result<void> DefaultSDKLogger::Log(int level, std::string_view message, const std::source_location& where) {
  // With level_ 2 (debug), verbose lines (3) are dropped. A level of 0 or below passes this check
  // but matches no line logger, so nothing is written.
  if (level_ < level) return {};
  if (level == kLogInfo) info_.Output(message, where);
  if (level == kLogDebug) debug_.Output(message, where);
  if (level == kLogVerbose) verbose_.Output(message, where);
  return {};
}

std::unique_ptr<SDKLogger> NewSDKLogger() {
  const platform::Platform& process = platform::Platform::Process();
  Result<std::unique_ptr<DefaultSDKLogger>> logger =
      DefaultSDKLogger::New({.env = process.env, .clock = process.clock, .stderr_writer = process.err});
  if (!logger) platform::ExitProcess(1);  // The error line is already written.
  return std::move(*logger);
}

void SetSDKLogger(std::shared_ptr<SDKLogger> logger) {
  Current& s = State();
  platform::MutexLock lock(s.mu);
  // The mirror is stored before the swap under the same lock, so readers never see the level of a
  // logger that was never installed.
  s.level.store(logger->LogLevel(), std::memory_order_release);
  s.logger = std::move(logger);
}

int CurrentLogLevel() {
  const int level = State().level.load(std::memory_order_acquire);
  // -1 appears only before any logger is installed; the fallback installs the default one.
  return level >= 0 ? level : CurrentLogger()->LogLevel();
}

namespace internal {
void Emit(int level, std::string_view message, const std::source_location& where) {
  (void)CurrentLogger()->Log(level, message, where);  // The default logger never fails.
}
}  // namespace internal

}  // namespace senlo::common::log
