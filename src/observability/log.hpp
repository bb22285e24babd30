#pragma once

// Structured log records: a level, a target (the emitting module, e.g. "quorvel::config"), a
// message and named fields. Records pass the QUORVEL_LOG filter, the scrubbing check and the
// crash-report layer, and are written as one plain line on standard error.
//
//   observability::log::warn("quorvel::tasks", "Failed to add to recent projects", {{"error", text}});
//   observability::log::info("quorvel::pty", "Session started", {{"task_id", id}, {"attempt", 2}});
//
//   {
//     observability::log::Span span(observability::log::Level::Info, "quorvel::project", "repo.open");
//     ...   // records written here carry "repo.open:" in their line
//   }
//
// QUORVEL_LOG holds comma-separated directives, each a bare level (the default for every target)
// or target=level; levels are error, warn, info, debug, trace and off. A target directive covers
// that module and the modules below it ("quorvel::config" covers "quorvel::config::io"). When the
// variable is unset or does not parse, the default filter applies (`Filter::defaults`).

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::observability::log {

enum class Level { Error, Warn, Info, Debug, Trace };

const char* level_name(Level level);  // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"

// One named field. Text is kept as given; other values are kept in their plain text form
// (numbers in decimal, booleans as true/false).
struct Field {
  std::string name;
  std::string value;

  Field(std::string n, std::string v) : name(std::move(n)), value(std::move(v)) {}
  Field(std::string n, std::string_view v) : name(std::move(n)), value(v) {}
  Field(std::string n, const char* v) : name(std::move(n)), value(v ? v : "") {}
  Field(std::string n, bool v) : name(std::move(n)), value(v ? "true" : "false") {}
  template <class T>
    requires(std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>)
  Field(std::string n, T v) : name(std::move(n)), value(std::to_string(v)) {}
  Field(std::string n, double v);
};

using Fields = std::vector<Field>;

void write(Level level, std::string_view target, std::string_view message, const Fields& fields = {});

inline void error(std::string_view target, std::string_view message, const Fields& fields = {}) {
  write(Level::Error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, const Fields& fields = {}) {
  write(Level::Warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, const Fields& fields = {}) {
  write(Level::Info, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, const Fields& fields = {}) {
  write(Level::Debug, target, message, fields);
}
inline void trace(std::string_view target, std::string_view message, const Fields& fields = {}) {
  write(Level::Trace, target, message, fields);
}

// A named stretch of work on the current thread. While it lives, lines written on this thread
// carry its name; the crash-report layer turns program spans of level info or above into
// performance spans. Destroy spans in the reverse order of creation, on the thread that made them.
class Span {
 public:
  Span(Level level, std::string_view target, std::string name, Fields fields = {});
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

 private:
  bool entered_ = false;
  std::vector<std::shared_ptr<void>> tokens_;
};

// ---------------------------------------------------------------------------------------------
// The pipeline behind `write`, installed once per process by the observability start-up.

class Filter {
 public:
  // Parses the directive text; none when any directive is malformed or none is given.
  static std::optional<Filter> parse(std::string_view text);
  // info for everything; the window shell and the file-system watch layer off; the HTTP client
  // layer at warn.
  static Filter defaults();
  bool enabled(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;
    std::optional<Level> level;  // none: off
  };
  std::optional<Level> default_level_;  // none: off (only target directives given)
  std::vector<Directive> targets_;     // longest target first
};

// The filter from QUORVEL_LOG (unset, not valid UTF-8 or malformed: the defaults).
Filter filter_from_env();
// Colour codes are written unless NO_COLOR is set to a non-empty value.
bool colour_from_env();

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
  const Fields& fields;
};

struct SpanInfo {
  Level level;
  std::string_view target;
  std::string_view name;
  const Fields& fields;
};

// A stage of the pipeline that sees every record and span the filter lets through.
class Layer {
 public:
  virtual ~Layer() = default;
  virtual void on_event(const Record& record) = 0;
  // The returned token lives as long as the span; releasing it ends the span for this layer.
  virtual std::shared_ptr<void> on_span_enter(const SpanInfo&) { return nullptr; }
};

struct Pipeline {
  Filter filter = Filter::defaults();
  bool colour = true;
  std::vector<std::shared_ptr<Layer>> layers;
  // Receives each finished line (without its newline); empty: standard error.
  std::function<void(std::string_view line)> writer;
};

// Makes `pipeline` the process-wide one. False (and nothing changes) when one is installed.
bool install(std::shared_ptr<const Pipeline> pipeline);

// Runs one record through `pipeline`: filter, layers, then the text line.
void emit(const Pipeline& pipeline, Level level, std::string_view target, std::string_view message,
          const Fields& fields);

// The text line of a record: time stamp, level, the names of the thread's open spans, target,
// message and fields. `time_text` is the RFC 3339 time stamp to print.
std::string format_line(const Record& record, std::string_view time_text, bool colour);

}  // namespace quorvel::observability::log
