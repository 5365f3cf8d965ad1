/*
 * Renders the current stack via backtrace and turns the exception in flight into text.
 */
#include "platform/cron/stack_trace.h"

#include <execinfo.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <string_view>

#include "platform/handles.h"

namespace senlo::cron {
namespace {

constexpr int kMaxFrames = 128;

void FreeSymbols(char** symbols) { std::free(symbols); }

}  // namespace

std::string CurrentStackTrace(size_t max_bytes) {
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  std::unique_ptr<char*, platform::FreeWith<FreeSymbols>> symbols(::backtrace_symbols(frames, count));
  std::string trace;
  // backtrace_symbols returns null when it cannot allocate; the trace is then empty.
  if (symbols == nullptr) return trace;
  // The size check precedes each frame, so the last frame added may overshoot max_bytes and is
  // trimmed below.
  for (int i = 0; i < count && trace.size() < max_bytes; ++i) {
    trace += symbols.get()[i];
    trace += '\n';
  }
  if (trace.size() > max_bytes) trace.resize(max_bytes);
  return trace;
}

std::string CurrentExceptionText() {
  try {
    // Rethrowing the exception being handled lets the catch clauses pick its type.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text != nullptr ? text : "<nil>";
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace senlo::cron
