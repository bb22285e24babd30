/*
 * Filters log records and writes each kept one as a single line, to the pipeline's writer or else
 * to stderr. A record passes from write to emit, which checks the filter, hands it to the layers,
 * then formats and outputs it. Open spans live in a thread-local list, so a span shows only in
 * lines from its own thread. A pipeline can be installed once; until then a fallback built from
 * the environment serves.
 */
#include "observability/log.hpp"

#include <fmt/format.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "util/terminal_text.hpp"
#include "util/utf8.hpp"

namespace quorvel::observability::log {

namespace {

// The outer optional says whether the text is a level, the inner one which: "loud" gives none,
// "off" gives a present but empty inner value, "WARN" gives Warn. Callers must check the outer
// before using the inner.
std::optional<std::optional<Level>> parse_level(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "error") return std::optional<Level>(Level::Error);
  if (lower == "warn") return std::optional<Level>(Level::Warn);
  if (lower == "info") return std::optional<Level>(Level::Info);
  if (lower == "debug") return std::optional<Level>(Level::Debug);
  if (lower == "trace") return std::optional<Level>(Level::Trace);
  if (lower == "off") return std::optional<Level>();
  return std::nullopt;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  return std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isalnum(c) || c == '_' || c == ':' || c == '-' || c == '.'; });
}

// Matches whole path segments: quorvel::memory covers quorvel::memory::store but not
// quorvel::memory_log.
bool covers(std::string_view directive, std::string_view target) {
  if (!target.starts_with(directive)) return false;
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

// The open spans of this thread, outermost first, as they appear in lines.
thread_local std::vector<std::string> t_span_texts;

// gmtime_r fills a local tm, where gmtime would share one buffer between threads. The fraction is
// padded to six digits, so 42 microseconds print as .000042.
std::string utc_now_text() {
  auto now = std::chrono::system_clock::now();
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(now);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now - secs).count();
  std::time_t tt = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
}

void write_stderr(std::string_view line) {
  // spdlog's sink serialises whole lines from many threads.
  // Never destroyed: threads may still log while static objects are torn down at exit.
  static auto* sink = [] {
    auto* s = new spdlog::sinks::stderr_sink_mt();
    s->set_pattern("%v");
    return s;
  }();
  spdlog::details::log_msg msg(spdlog::string_view_t(), spdlog::level::info,
                               spdlog::string_view_t(line.data(), line.size()));
  sink->log(msg);
  sink->flush();
}

std::mutex g_install_mu;
// The installed pipeline lives until the process ends (deliberately never freed, so records
// written during exit still find it).
std::shared_ptr<const Pipeline>* g_pipeline = nullptr;  // guarded by g_install_mu
// Lets log calls find the pipeline without the mutex. The release store in install pairs with the
// acquire load in active_pipeline, so a thread that sees the pointer also sees the finished
// pipeline.
std::atomic<const Pipeline*> g_active{nullptr};

const Pipeline& fallback_pipeline() {
  // Until start-up installs the real pipeline: the same filter and colours, no layers.
  static const Pipeline* p = [] {
    auto* q = new Pipeline;
    q->filter = filter_from_env();
    q->colour = colour_from_env();
    return q;
  }();
  return *p;
}

const Pipeline& active_pipeline() {
  const Pipeline* p = g_active.load(std::memory_order_acquire);
  return p ? *p : fallback_pipeline();
}

}  // namespace

const char* level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

Field::Field(std::string n, double v) : name(std::move(n)), value(fmt::format("{}", v)) {}

// One bad directive rejects the whole text, while empty parts are skipped: "info,," is accepted,
// "," alone is not. In "info,quorvel::memory=debug" the first part sets the default and the second
// a target's own level.
std::optional<Filter> Filter::parse(std::string_view text) {
  Filter f;
  bool any = false;
  while (true) {
    auto comma = text.find(',');
    std::string_view part = util::trim_ascii(text.substr(0, comma));
    if (!part.empty()) {
      any = true;
      auto eq = part.find('=');
      if (eq == std::string_view::npos) {
        auto level = parse_level(part);
        if (!level) return std::nullopt;
        f.default_level_ = *level;
      } else {
        std::string_view target = util::trim_ascii(part.substr(0, eq));
        auto level = parse_level(util::trim_ascii(part.substr(eq + 1)));
        if (!valid_target(target) || !level) return std::nullopt;
        // A later directive for the same target replaces an earlier one.
        std::erase_if(f.targets_, [&](const Directive& d) { return d.target == target; });
        f.targets_.push_back({std::string(target), *level});
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (!any) return std::nullopt;
  // Longest target first, so that the first match in enabled is the most specific one.
  std::stable_sort(f.targets_.begin(), f.targets_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  return f;
}

// The parse result is dereferenced unchecked, so the text must stay parseable.
Filter Filter::defaults() {
  // Our platform layers stand where outside libraries stood: the window shell and the
  // file-system watch layer are silent, the HTTP client only speaks up from warn.
  return *parse("info,quorvel::platform::shell=off,quorvel::platform::fswatch=off,quorvel::platform::http_client=warn");
}

// The first covering directive decides alone, even when it is off and the default would allow the
// record. With a target at warn, Error and Warn pass and Info does not; this relies on Level
// running from Error up to Trace.
bool Filter::enabled(Level level, std::string_view target) const {
  for (const auto& d : targets_)
    if (covers(d.target, target)) return d.level && level <= *d.level;
  return default_level_ && level <= *default_level_;
}

Filter filter_from_env() {
  const char* raw = std::getenv("QUORVEL_LOG");
  // An unset, empty, non-UTF-8 or unparseable value gives the defaults, without a message.
  if (!raw || !util::is_valid_utf8(raw)) return Filter::defaults();
  auto parsed = Filter::parse(raw);
  return parsed ? std::move(*parsed) : Filter::defaults();
}

bool colour_from_env() {
  const char* v = std::getenv("NO_COLOR");
  // A non-empty value turns colour off, even NO_COLOR=0; an empty one counts as unset.
  return !(v && *v);
}

// After the time, a plain line reads like: WARN sync{id="7"}: quorvel::memory: message n="3". The
// level is right-aligned to five characters so that columns line up.
std::string format_line(const Record& record, std::string_view time_text, bool colour) {
  // Indexed by Level's value, so the order must follow the enum, Error first and Trace last.
  static constexpr const char* kLevelColour[] = {"\x1b[31m", "\x1b[33m", "\x1b[32m", "\x1b[34m", "\x1b[35m"};
  const char* name = level_name(record.level);
  std::string line;
  line.reserve(96 + record.message.size());
  if (colour) {
    line += fmt::format("\x1b[2m{}\x1b[0m {}{:>5}\x1b[0m ", time_text,
                        kLevelColour[static_cast<int>(record.level)], name);
  } else {
    line += fmt::format("{} {:>5} ", time_text, name);
  }
  for (const auto& span : t_span_texts) {
    line += colour ? fmt::format("\x1b[1m{}\x1b[0m:", span) : span + ":";
  }
  if (!t_span_texts.empty()) line += ' ';
  line += colour ? fmt::format("\x1b[2m{}:\x1b[0m ", record.target) : fmt::format("{}: ", record.target);
  // Messages can quote what someone else wrote (a committed record's value): shown, never acted on.
  line += util::printable_text(record.message);
  for (const auto& f : record.fields) {
    // Quoted and escaped, so a field can never break the one-line form.
    line += colour ? fmt::format(" \x1b[3m{}\x1b[0m={:?}", f.name, f.value) : fmt::format(" {}={:?}", f.name, f.value);
  }
  return line;
}

void emit(const Pipeline& pipeline, Level level, std::string_view target, std::string_view message,
          const Fields& fields) {
  // Checked before anything else, so a dropped record reaches no layer and costs no formatting.
  if (!pipeline.filter.enabled(level, target)) return;
  Record record{level, target, message, fields};
  for (const auto& layer : pipeline.layers) layer->on_event(record);
  std::string line = format_line(record, utc_now_text(), pipeline.colour);
  if (pipeline.writer) {
    pipeline.writer(line);
  } else {
    write_stderr(line);
  }
}

bool install(std::shared_ptr<const Pipeline> pipeline) {
  std::lock_guard lk(g_install_mu);
  // The first install wins: a second call, or a null pipeline, changes nothing and returns false.
  if (g_pipeline || !pipeline) return false;
  g_pipeline = new std::shared_ptr<const Pipeline>(std::move(pipeline));
  g_active.store(g_pipeline->get(), std::memory_order_release);
  return true;
}

void write(Level level, std::string_view target, std::string_view message, const Fields& fields) {
  emit(active_pipeline(), level, target, message, fields);
}

Span::Span(Level level, std::string_view target, std::string name, Fields fields) {
  const Pipeline& p = active_pipeline();
  // The filter is asked once, at entry. A rejected span leaves entered_ false, which tells the
  // destructor there is nothing to pop.
  if (!p.filter.enabled(level, target)) return;
  entered_ = true;
  SpanInfo info{level, target, name, fields};
  for (const auto& layer : p.layers) {
    if (auto token = layer->on_span_enter(info)) tokens_.push_back(std::move(token));
  }
  std::string text = name;
  if (!fields.empty()) {
    text += '{';
    for (std::size_t i = 0; i < fields.size(); ++i)
      text += fmt::format("{}{}={:?}", i ? " " : "", fields[i].name, fields[i].value);
    text += '}';
  }
  t_span_texts.push_back(std::move(text));
}

Span::~Span() {
  if (!entered_) return;
  // Removes the latest text, so a span must end on the thread that opened it, and nested spans in
  // reverse order of opening.
  if (!t_span_texts.empty()) t_span_texts.pop_back();
  // Later layers end first, mirroring the order they were entered.
  while (!tokens_.empty()) tokens_.pop_back();
}

}  // namespace quorvel::observability::log
