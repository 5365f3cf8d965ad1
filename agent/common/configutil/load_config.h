#pragma once

// The agent's one YAML loader: reads a file and decodes its first document into a record
// described by a decode function, so every configuration file shares one set of decoding rules.
//
//   Result<void> loaded = configutil::LoadConfig(path, [&](configutil::Decoder& d) {
//     d.Field("logDir", config.log_dir);
//     d.Record("telemetry", [&](configutil::Decoder& t) { t.Field("sample", config.telemetry.sample); });
//     d.List("metrics", config.metrics, [](configutil::Decoder& m, Metric& metric) { ... });
//   });
//
// Rules (not strict): keys match exactly and unknown keys are ignored; a missing key leaves its
// field unchanged and a null value resets it to its zero value. A value of the wrong type leaves
// its field unchanged and fails the load, but decoding goes on, so the good keys of the same file
// keep their values. An empty file or one without a document fails ("EOF").

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace senlo::configutil {

// Files above this size are refused unread; configuration files are a few hundred bytes.
inline constexpr size_t kMaxConfigBytes = 1 << 20;
// Documents nested deeper than this are refused before they are built.
inline constexpr int kMaxConfigDepth = 64;

// Decodes the fields of one YAML mapping. Made only by LoadConfig, for the duration of a decode.
class Decoder {
 public:
  struct Impl;  // The YAML node and the load's error list; defined with the loader.
  explicit Decoder(Impl& impl) : impl_(&impl) {}

  // Text fields take any scalar as written.
  void Field(std::string_view key, std::string& out);
  void Field(std::string_view key, bool& out);
  void Field(std::string_view key, int64_t& out);
  void Field(std::string_view key, double& out);
  // A nested record: `decode` runs with the decoder of the mapping under `key`.
  void Record(std::string_view key, const std::function<void(Decoder&)>& decode);
  // A list of records, replacing `out`; `decode` fills one element from its mapping.
  template <class T, class F>
  void List(std::string_view key, std::vector<T>& out, F decode) {
    Elements(
        key, [&](size_t count) { out.assign(count, T{}); },
        [&](size_t index, Decoder& element) { decode(element, out[index]); });
  }

 private:
  void Elements(std::string_view key, const std::function<void(size_t)>& resize,
                const std::function<void(size_t, Decoder&)>& each);
  Impl* impl_;
};

// Reads the file at `path` and decodes its first YAML document with `decode`. Fails with the
// error of opening or reading the file, the syntax error, or the list of type errors. The file
// is closed before it returns.
[[nodiscard]] Result<void> LoadConfig(const std::filesystem::path& path, const std::function<void(Decoder&)>& decode);

}  // namespace senlo::configutil
