#include "sdk/common/log/sdk_logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "agent/common/logger/line_logger.h"
#include "platform/errno_text.h"
#include "platform/process.h"

namespace senlo::common {
namespace {

std::string Lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

int LevelFromText(std::string_view value) {
  const std::string v = Lowered(value);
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
  static Current* const state = new Current;  // Never destroyed.
  return *state;
}

std::shared_ptr<SDKLogger> CurrentLogger() {
  Current& s = State();
  platform::MutexLock lock(s.mu);
  if (!s.logger) {
    s.logger = NewSDKLogger();
    s.level.store(s.logger->LogLevel(), std::memory_order_release);
  }
  return s.logger;
}

}  // namespace

class DefaultSDKLogger::FileWriter final : public platform::Writer {
 public:
  static Result<std::unique_ptr<FileWriter>> Open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      std::string reason = platform::ErrnoText(errno);
      if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
      return Fail("open " + path.string() + ": " + reason);
    }
    return std::unique_ptr<FileWriter>(new FileWriter(fd));
  }
  ~FileWriter() override { ::close(fd_); }

  Result<size_t> Write(std::string_view bytes) override {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Fail(std::string("write log file: ") + platform::ErrnoText(errno));
      done += static_cast<size_t>(n);
    }
    return done;
  }

 private:
  explicit FileWriter(int fd) : fd_(fd) {}
  const int fd_;
};

void LineWriter::Write(std::string_view message, const std::source_location& where) {
  if (outputs_.empty()) return;
  std::string line = prefix_;
  logger::AppendLinePrefix(line, logger::kDate | logger::kTime | logger::kMicroseconds | logger::kShortFile,
                           clock_.Now(), where);
  line += message;
  if (line.empty() || line.back() != '\n') line += '\n';
  platform::MutexLock lock(mu_);
  for (platform::Writer* out : outputs_) (void)out->Write(line);  // A lost log line is not an error.
}

DefaultSDKLogger::DefaultSDKLogger(platform::Clock& clock)
    : verbose_(std::make_unique<LineWriter>("VERBOSE ", std::vector<platform::Writer*>{}, clock)),
      debug_(std::make_unique<LineWriter>("DEBUG ", std::vector<platform::Writer*>{}, clock)),
      info_(std::make_unique<LineWriter>("INFO ", std::vector<platform::Writer*>{}, clock)),
      null_(std::make_unique<LineWriter>("", std::vector<platform::Writer*>{}, clock)) {}

DefaultSDKLogger::~DefaultSDKLogger() = default;

Result<std::unique_ptr<DefaultSDKLogger>> DefaultSDKLogger::New(const Deps& deps) {
  std::unique_ptr<DefaultSDKLogger> logger(new DefaultSDKLogger(deps.clock));
  std::vector<platform::Writer*> outputs{&deps.stderr_writer};
  const auto rebuild = [&] {
    logger->verbose_ = std::make_unique<LineWriter>("VERBOSE ", outputs, deps.clock);
    logger->debug_ = std::make_unique<LineWriter>("DEBUG ", outputs, deps.clock);
    logger->info_ = std::make_unique<LineWriter>("INFO ", outputs, deps.clock);
  };
  rebuild();
  const std::optional<std::string> debug = deps.env.Lookup("KIV_SDK_DEBUG");
  if (!debug) return logger;

  if (const std::optional<std::string> mode = deps.env.Lookup("KIV_SDK_LOG_OUTPUT_MODE")) {
    const std::string m = Lowered(*mode);
    const bool to_file = m == "f" || m == "file";
    const bool combine = m == "c" || m == "combine";
    if (to_file || combine) {
      std::filesystem::path path;
      if (const std::optional<std::string> name = deps.env.Lookup("KIV_SDK_LOG_FILE")) {
        path = *name;
      } else {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(deps.clock.Now().time_since_epoch());
        path = deps.working_dir / gofmt::Sprintf("logging_%v%s", seconds.count(), ".log");
      }
      Result<std::unique_ptr<FileWriter>> file = FileWriter::Open(path);
      if (!file) {
        logger->verbose_->Write(file.error().Message(), std::source_location::current());
        return std::unexpected(std::move(file.error()));
      }
      logger->file_ = std::move(*file);
      outputs = to_file ? std::vector<platform::Writer*>{logger->file_.get()}
                        : std::vector<platform::Writer*>{&deps.stderr_writer, logger->file_.get()};
      rebuild();
    }
  }
  logger->level_ = LevelFromText(*debug);
  logger->info_->Write(gofmt::Sprintln("logger level set to: ", logger->level_), std::source_location::current());
  return logger;
}

Result<void> DefaultSDKLogger::Log(int level, std::string_view message, const std::source_location& where) {
  LineWriter* writer = null_.get();
  if (level_ >= level) {
    if (level == kLogInfo) writer = info_.get();
    if (level == kLogDebug) writer = debug_.get();
    if (level == kLogVerbose) writer = verbose_.get();
  }
  writer->Write(message, where);
  return {};
}

std::unique_ptr<SDKLogger> NewSDKLogger() {
  Result<std::unique_ptr<DefaultSDKLogger>> logger = DefaultSDKLogger::New(
      {.env = platform::RealEnv(), .clock = platform::RealClock(), .stderr_writer = platform::StderrWriter()});
  if (!logger) platform::ExitProcess(1);  // The error line is already written.
  return std::move(*logger);
}

void SetSDKLogger(std::shared_ptr<SDKLogger> logger) {
  Current& s = State();
  platform::MutexLock lock(s.mu);
  s.level.store(logger->LogLevel(), std::memory_order_release);
  s.logger = std::move(logger);
}

int CurrentLogLevel() {
  const int level = State().level.load(std::memory_order_acquire);
  return level >= 0 ? level : CurrentLogger()->LogLevel();
}

namespace internal {
void Emit(int level, std::string_view message, const std::source_location& where) {
  (void)CurrentLogger()->Log(level, message, where);  // The default logger never fails.
}
}  // namespace internal

}  // namespace senlo::common
