/*
 * Turns each named call on a started plugin client into one JSON line. RunCall dispatches on the
 * call name and runs it through the client, a signal, /proc or a sleep. Failed and Succeeded shape
 * the line. Failed also clears the caller's ok flag, which is never set back to true, so a caller
 * must set it true before each call. Numbers are formatted with the gofmt helpers, and strings are
 * escaped through JsonString.
 */
#include "tools/senlo-host/calls.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "agent/shared/handshake.h"
#include "agent/shared/plugin.h"
#include "platform/gofmt/duration.h"
#include "platform/gofmt/float.h"
#include "platform/gofmt/json_string.h"

namespace senlo::senlohost {
namespace {

using Clock = std::chrono::steady_clock;

std::string Millis(Clock::duration d) {
  // Milliseconds with one decimal place: 1.25 ms of steady-clock time prints as FloatFixed of 1.25
  // to one place.
  return gofmt::FloatFixed(std::chrono::duration<double, std::milli>(d).count(), 1);
}

std::string Failed(std::string_view call, const Error& error, bool& ok) {
  ok = false;
  return "{\"call\":" + JsonString(call) + ",\"ok\":false,\"error\":" + JsonString(error.Message()) + "}";
}

std::string Succeeded(std::string_view call, std::string_view fields) {
  std::string line = "{\"call\":" + JsonString(call) + ",\"ok\":true";
  // Empty fields give just the call name and "ok":true.
  if (!fields.empty()) line += "," + std::string(fields);
  return line + "}";
}

// The plugin's processor time so far (user and system), from /proc/<pid>/stat.
std::string CpuField(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name in parentheses can itself contain spaces or ')'. Searching from the end finds
  // the closing one, and +2 skips ") ". An unreadable file leaves text empty, and the field is
  // omitted.
  size_t after_name = text.rfind(')');
  if (after_name == std::string::npos) return "";
  std::istringstream fields(text.substr(after_name + 2));
  std::string skip;
  // Skipping these 11 fields leaves utime and stime, fields 14 and 15, next.
  for (int i = 0; i < 11; ++i) fields >> skip;  // State through cmajflt.
  long utime = 0;
  long stime = 0;
  fields >> utime >> stime;
  // Ticks become milliseconds: 250 ticks at 100 ticks per second give 2500.
  double ms = 1000.0 * static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  return ",\"cpuMs\":" + gofmt::FloatFixed(ms, 0);
}

// VmHWM and VmRSS of the plugin, in KiB, its threads and its processor time.
Result<std::string> MemoryFields(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  // Only a failure to open the status file fails the call. Lines that are absent simply add no
  // field.
  if (!status) return Fail("reading /proc/" + std::to_string(pid) + "/status");
  std::string fields;
  for (std::string line; std::getline(status, line);) {
    for (auto [key, json] :
         {std::pair{"VmHWM:", "peakRssKiB"}, std::pair{"VmRSS:", "rssKiB"}, std::pair{"Threads:", "threads"}}) {
      if (!line.starts_with(key)) continue;
      // The number after the key is taken as written, so the VmHWM and VmRSS values stay in the kB
      // unit the kernel prints.
      long value = std::strtol(line.c_str() + std::string_view(key).size(), nullptr, 10);
      if (!fields.empty()) fields += ",";
      fields += "\"" + std::string(json) + "\":" + std::to_string(value);
    }
  }
  return fields + CpuField(pid);
}

std::string StatusFields(const shared::PluginStatus& status) {
  std::string fields = "\"name\":" + JsonString(status.name) + ",\"version\":" + JsonString(status.version) +
                       ",\"status\":" + JsonString(status.status) + ",\"messages\":[";
  for (size_t i = 0; i < status.messages.size(); ++i) fields += (i ? "," : "") + JsonString(status.messages[i]);
  return fields + "]";
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out;
  gofmt::AppendJsonString(out, text);
  return out;
}

std::string HandshakeJson(const pluginserve::Client& client) {
  const pluginserve::HandshakeLine& line = client.Handshake();
  return "{\"handshake\":{\"coreVersion\":" + std::to_string(line.core_version) +
         ",\"appVersion\":" + std::to_string(line.app_version) + ",\"network\":" + JsonString(line.network) +
         ",\"address\":" + JsonString(line.address) + ",\"protocol\":" + JsonString(line.protocol) +
         ",\"tls\":" + (line.server_cert.empty() ? "false" : "true") + "},\"pid\":" + std::to_string(client.Pid()) +
         ",\"afterMs\":" + Millis(client.HandshakeLatency()) + "}";
}

std::string RunCall(std::string_view call, pluginserve::Client& client, const CallOptions& options, bool& ok) {
  if (call == "Start" || call == "Stop" || call == "Status") {
    // The plugin interface is dispensed afresh for each of these calls.
    Result<std::shared_ptr<shared::TarvinCloudAgentPlugin>> plugin =
        client.Dispense<shared::TarvinCloudAgentPlugin>(shared::kPluginSetKey);
    if (!plugin) return Failed(call, plugin.error(), ok);
    if (call == "Status") {
      Result<shared::PluginStatus> status = (*plugin)->Status();
      if (!status) return Failed(call, status.error(), ok);
      return Succeeded(call, StatusFields(*status));
    }
    // The call succeeds when the RPC does. The plugin's own answer is reported in "success", which
    // can be false.
    Result<bool> done = call == "Start" ? (*plugin)->Start() : (*plugin)->Stop();
    if (!done) return Failed(call, done.error(), ok);
    return Succeeded(call, std::string("\"success\":") + (*done ? "true" : "false"));
  }
  if (call == "Health") {
    Result<std::string> health = client.Health("plugin");
    if (!health) return Failed(call, health.error(), ok);
    return Succeeded(call, "\"status\":" + JsonString(*health));
  }
  if (call == "Shutdown") {
    Result<void> shut = client.Shutdown();
    if (!shut) return Failed(call, shut.error(), ok);
    return Succeeded(call, "");
  }
  if (call == "Interrupt") {
    // The signal goes straight to the plugin's pid, bypassing the client.
    if (::kill(client.Pid(), SIGINT) != 0) return Failed(call, Error("kill failed"), ok);
    return Succeeded(call, "");
  }
  if (call == "Wait") {
    Clock::time_point start = Clock::now();
    Result<pluginserve::ExitStatus> ended = client.Wait(options.wait_timeout);
    if (!ended) return Failed(call, ended.error(), ok);
    // An exit reports its code. Otherwise the signal that ended the plugin is reported. afterMs
    // covers only the wait itself.
    std::string fields =
        ended->exited ? "\"exitCode\":" + std::to_string(ended->code) : "\"signal\":" + std::to_string(ended->signal);
    return Succeeded(call, fields + ",\"afterMs\":" + Millis(Clock::now() - start));
  }
  if (call == "Memory") {
    Result<std::string> fields = MemoryFields(client.Pid());
    if (!fields) return Failed(call, fields.error(), ok);
    return Succeeded(call, *fields);
  }
  if (call.starts_with("Sleep=")) {
    // Everything after "Sleep=" is parsed as a duration, so "Sleep=2s" pauses two seconds and
    // "Sleep=" alone fails.
    Result<std::chrono::nanoseconds> pause = gofmt::ParseDuration(call.substr(6));
    if (!pause) return Failed(call, pause.error(), ok);
    std::this_thread::sleep_for(*pause);
    return Succeeded(call, "");
  }
  return Failed(call, Error("unknown call"), ok);
}

}  // namespace senlo::senlohost
