/*
 * Takes the text of task.md apart into front matter and body, puts it together again, and moves it
 * to and from disk. Parsing rests on split_task_file, which finds the two delimiters; a rewrite
 * parses the text, lets a callback edit the fields and serializes them anew, and a separate
 * template builds the text of a new task. Nothing is kept between calls and no lock is taken, so a
 * caller that reads, changes and writes has to keep other writers of the same task out for the
 * whole sequence.
 */
#include "tasks/task_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/atomic_write.hpp"
#include "util/file_text.hpp"
#include "util/utf8.hpp"
#include "util/yaml.hpp"

namespace quorvel::tasks {
namespace {

// Leading Unicode white space removed (a byte-order mark is not white space).
std::string_view trim_start(std::string_view text) {
  // The trimmed view points into text, so the distance between the two data pointers is the number
  // of leading bytes to drop, while trailing white space stays. Text that is all white space
  // returns early, so that this distance is never taken from an empty view.
  const std::string_view trimmed = util::trim(text);
  if (trimmed.empty()) return {};
  return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

// Keeps a title on its one heading line; text after a line break would otherwise land in the body.
// "a\r\nb" becomes "a b", while "a\n\nb" gets two spaces.
std::string single_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // CRLF: one space
    out += (text[i] == '\r' || text[i] == '\n') ? ' ' : text[i];
  }
  return out;
}

}  // namespace

Result<TaskFileSections> split_task_file(std::string_view text) {
  const std::string_view rest = trim_start(text);
  if (!rest.starts_with("---")) return fail("task.md missing opening --- frontmatter delimiter");
  const std::string_view after_open = rest.substr(3);
  // The search begins right after the opening dashes, so the line feed ending that first line can
  // itself start the closing delimiter: "---\n---" has an empty yaml part.
  const std::size_t close = after_open.find("\n---");
  if (close == std::string_view::npos) return fail("task.md missing closing --- frontmatter delimiter");
  // The 3 is the opening "---" and the 4 the closing "\n---". For "---\na: 1\n---\nB", close is 5,
  // so head is the first 12 bytes, yaml is "\na: 1" and rest is "\nB". All three are views into
  // text and must not outlive it.
  return TaskFileSections{rest.substr(0, 3 + close + 4), after_open.substr(0, close), after_open.substr(close + 4)};
}

Result<ParsedTaskFile> parse_task_file(std::string_view text) {
  QV_TRY_ASSIGN(const TaskFileSections sections, split_task_file(text));
  // A copy, because a line feed may have to be appended and the section is only a view.
  std::string yaml(sections.yaml);
  // With CRLF line ends the text stops at the last line's carriage return; the YAML reader only
  // takes it as a line break when a line feed follows.
  if (yaml.ends_with('\r')) yaml += '\n';
  auto frontmatter = parse_frontmatter_yaml(yaml);
  if (!frontmatter) return fail("Failed to parse frontmatter YAML: " + frontmatter.error());

  std::string_view body = sections.rest;
  while (!body.empty() && (body.front() == '\n' || body.front() == '\r')) body.remove_prefix(1);

  ParsedTaskFile parsed;
  parsed.frontmatter = std::move(*frontmatter);
  parsed.body = std::string(body);
  parsed.title = title_from_body(body);
  return parsed;
}

// The first "# " line decides even if nothing follows the marker, which gives an empty title. "##
// Story Brief" does not match, since its second character is not a space.
std::string title_from_body(std::string_view body) {
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("# ")) return std::string(util::trim(line.substr(2)));
    if (end == body.size()) break;
    start = end + 1;
  }
  return {};
}

// Malformed front matter also ends in "manual", so a caller cannot tell a broken file from one
// that names no mode.
std::string read_task_mode(const std::filesystem::path& task_dir) {
  auto text = read_task_md(task_dir);
  if (!text) return "manual";
  auto parsed = parse_task_file(*text);
  if (!parsed || !parsed->frontmatter.quorvel.mode) return "manual";
  return *parsed->frontmatter.quorvel.mode;
}

std::string strip_phase_prefix(std::string_view title) {
  std::string_view rest = title;
  if (!rest.starts_with("Phase")) return std::string(title);
  rest.remove_prefix(5);
  std::size_t i = 0;
  while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
  // At least one blank is needed after the word, so "Phase2: x" comes back unchanged.
  if (i == 0) return std::string(title);
  const std::size_t digits_start = i;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
  // The colon must follow the digits directly, so "Phase 2 : x" is left alone. The end test has to
  // come before rest[i] is read.
  if (i == digits_start || i == rest.size() || rest[i] != ':') return std::string(title);
  ++i;
  while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
  return std::string(rest.substr(i));
}

std::vector<std::string> split_file_lines(std::string_view text) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  // Only one line feed goes: "a\n\n" gives "a" and an empty line, and "\n" gives one empty line,
  // whereas empty text gives no lines at all.
  if (text.ends_with('\n')) text.remove_suffix(1);
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string task_template_md_full(const TaskTemplateFields& f) {
  using util::yaml::yaml_scalar;
  // These lines are indented by two spaces to sit under the quorvel key. An absent value leaves
  // its key out, unlike created_by, which is then written as null.
  std::string optional_lines;
  if (f.source_system) optional_lines += "  source_system: " + yaml_scalar(*f.source_system) + "\n";
  if (f.source_id) optional_lines += "  source_id: " + yaml_scalar(*f.source_id) + "\n";
  if (f.source_url) optional_lines += "  source_url: " + yaml_scalar(*f.source_url) + "\n";
  if (f.follows_from) optional_lines += "  follows_from: " + yaml_scalar(*f.follows_from) + "\n";
  // The bare word is YAML's null; passed through yaml_scalar it would be treated as text.
  const std::string creator = f.created_by ? yaml_scalar(*f.created_by) : "null";

  std::string out;
  out += "---\nquorvel:\n";
  out += "  id: " + yaml_scalar(f.id) + "\n";
  out += "  type: " + yaml_scalar(f.type) + "\n";
  out += "  status: active\n  stage: scope\n  phase: 0\n  total_phases: 1\n";
  out += "  priority: " + yaml_scalar(f.priority) + "\n";
  out += "  source: " + yaml_scalar(f.source) + "\n";
  out += optional_lines;
  out += "  branch_strategy: " + yaml_scalar(f.branch_strategy) + "\n";
  out += "  mode: human-in-the-loop\n";
  out += "  created_by: " + creator + "\n";
  out += "  assignee: " + creator + "\n";
  // title_from_body later finds this heading, and save_story_brief replaces the section that
  // follows it.
  out += "---\n\n# " + single_line(f.title) + "\n\n## Story Brief\n\n";
  out += f.body.value_or("");
  out += "\n";
  return out;
}

// serialize_frontmatter has to end its text with a line feed, because split_task_file recognises
// the closing dashes only at the start of a line.
std::string render_task_md(const FrontmatterWrapper& frontmatter, std::string_view body) {
  std::string out = "---\n";
  out += serialize_frontmatter(frontmatter);
  out += "---\n\n";
  // The reader drops the body's leading line breaks, so they are not written twice.
  while (!body.empty() && (body.front() == '\n' || body.front() == '\r')) body.remove_prefix(1);
  out += body;
  return out;
}

Status rewrite_task_frontmatter(const std::filesystem::path& task_dir,
                                const std::function<void(TaskFrontmatter&)>& change, BodyBytes body) {
  // Reading and changing both come before the write, so an error in either leaves the file
  // untouched.
  QV_TRY_ASSIGN(const std::string text, read_task_md(task_dir));
  QV_TRY_ASSIGN(const std::string changed, with_changed_frontmatter(text, change, body));
  return write_task_md(task_dir, changed);
}

Result<std::string> with_changed_frontmatter(std::string_view text, const std::function<void(TaskFrontmatter&)>& change,
                                             BodyBytes body) {
  QV_TRY_ASSIGN(ParsedTaskFile parsed, parse_task_file(text));
  // The callback sees only the quorvel part. The front matter is then written from the parsed
  // fields for both kinds of BodyBytes, so its original bytes are not kept.
  change(parsed.frontmatter.quorvel);
  if (body == BodyBytes::Normalized) return render_task_md(parsed.frontmatter, parsed.body);
  QV_TRY_ASSIGN(const TaskFileSections sections, split_task_file(text));
  return "---\n" + serialize_frontmatter(parsed.frontmatter) + "---\n" + std::string(sections.rest);
}

Status write_task_md(const std::filesystem::path& task_dir, std::string_view text) {
  auto written = util::atomic_write(task_dir / "task.md", text);
  if (!written) return fail("Failed to write task.md: " + written.error().cause);
  return ok();
}

Result<std::string> read_task_md(const std::filesystem::path& task_dir) {
  auto text = util::read_text_file(task_dir / "task.md");
  if (!text) return fail("Failed to read task.md: " + text.error());
  return text;
}

}  // namespace quorvel::tasks
