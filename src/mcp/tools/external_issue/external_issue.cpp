/*
 * Fetches an issue by running a tracker's command-line program and wrapping what it prints in a
 * text for the agent. fetch_external_issue_core checks the arguments, turns the tracker's name
 * into a program and its argument words, and hands them to run_cli_command, which reduces each way
 * a run can end to output or a failure text. That failure text is then returned as an ordinary
 * result, while bad arguments come back as errors before a program is started.
 */
#include "mcp/tools/external_issue/external_issue.hpp"

#include <string.h>

#include <fmt/format.h>

#include "mcp/tools/requests/builder_requests.hpp"
#include "platform/process.hpp"
#include "mcp/tools/args.hpp"
#include "util/utf8.hpp"

namespace quorvel::mcp::tools {

namespace {

using nlohmann::json;

// Covers the C0 controls, DEL and the C1 controls; the C1 range is why the test needs decoded code
// points and not single bytes.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// "exit status: 1", or "signal: 9 (SIGKILL)".
std::string exit_text(const platform::ProcessOutput& out) {
  if (out.term_signal == 0) return fmt::format("exit status: {}", out.exit_code);
  // The library gives the name without its prefix ("KILL" for 9) and null for a number it does not
  // know, in which case the number stands alone.
  const char* name = ::sigabbrev_np(out.term_signal);
  return name ? fmt::format("signal: {} (SIG{})", out.term_signal, name) : fmt::format("signal: {}", out.term_signal);
}

}  // namespace

// A hyphen is refused only at the front, where it would read as an option: "PROJ-12" passes and
// "-12" does not.
bool is_safe_source_id(std::string_view id) {
  if (id.starts_with("-")) return false;
  std::size_t i = 0;
  while (i < id.size()) {
    char32_t cp = 0;
    std::size_t n = util::decode_utf8(id, i, cp);
    // Zero means the bytes do not decode as UTF-8. Returning here also keeps the loop from
    // standing still, because i advances by n.
    if (n == 0) return false;
    if (is_control(cp) || util::is_white_space(cp)) return false;
    i += n;
  }
  return true;
}

Result<std::string> run_cli_command(const std::string& program, const std::vector<std::string>& args,
                                    std::chrono::milliseconds time_limit) {
  platform::ProcessSpec spec;
  spec.program = program;
  spec.args = args;
  platform::never_ask(spec);  // no controlling terminal either: a tracker program cannot prompt the builder
  spec.timeout = time_limit;
  auto run = platform::run_process(spec);
  if (!run) return fail(fmt::format("`{}` not found or failed to execute: {}", program, run.error()));
  // Tested before success(), so a program stopped at the limit is reported as timed out and not by
  // the signal that ended it.
  if (run->timed_out) return fail(fmt::format("`{}` timed out after {} seconds", program, seconds_text(time_limit)));
  if (!run->success()) {
    return fail(fmt::format("`{}` failed (exit {}): {}", program, exit_text(*run), util::lossy_utf8(run->err)));
  }
  return util::lossy_utf8(run->out);
}

Result<std::string> fetch_external_issue_core(const json& args, const ExternalIssueOptions& options) {
  auto system_arg = str_arg(args, "source_system");
  if (!system_arg) return fail(system_arg.error());
  auto id_arg = str_arg(args, "source_id");
  if (!id_arg) return fail(id_arg.error());
  const std::string tracker(*system_arg);
  const std::string id(*id_arg);
  std::optional<std::string> url;
  // A missing or non-string address counts as absent and is no error yet; only the GitHub and
  // GitLab branches need one.
  if (auto it = args.find("source_url"); it != args.end() && it->is_string()) url = it->get<std::string>();

  // The id is one argument word of the tracker's command line; one that reads as an option
  // would change what the program does.
  if (!is_safe_source_id(id)) {
    return fail("Invalid source_id: it must not start with \"-\" or contain white space or control characters");
  }

  std::string program;
  // Each element is one argument of the program, so the id is not split or joined with its
  // neighbours.
  std::vector<std::string> words;
  if (tracker == "jira") {
    program = "jira";
    words = {"issue", "view", id};
  } else if (tracker == "linear") {
    program = "linear";
    words = {"issue", "describe", id};
  } else if (tracker == "github-issues") {
    auto repo = url ? extract_github_repo(*url) : std::nullopt;
    if (!repo) return fail("source_url is required for github-issues (to extract org/repo)");
    program = "gh";
    words = {"issue", "view", id, "--repo", *repo, "--json", "title,body,labels,state"};
  } else if (tracker == "gitlab-issues") {
    auto project = url ? extract_gitlab_project(*url) : std::nullopt;
    if (!project) return fail("source_url is required for gitlab-issues (to extract group/project)");
    program = "glab";
    words = {"issue", "view", id, "--repo", *project};
  }

  // The failure is set up first: a tracker name that matched no branch leaves program empty,
  // nothing is run, and this text goes out through the same reply as a failed run.
  Result<std::string> output = fail(fmt::format("Unsupported source system: {}", tracker));
  if (!program.empty()) output = run_cli_command(program, words, options.time_limit);
  if (!output) {
    // Returned as a value and not through fail(), so the agent reads the cause and the advice to
    // ask the builder as a normal answer.
    return fmt::format(
        "Failed to fetch {} issue {}: {}\n\nThe CLI may not be installed or authenticated. Ask the builder to provide "
        "the issue details.",
        tracker, id, output.error());
  }
  return fmt::format("Fetched {} issue {}:\n\n{}", tracker, id, *output);
}

}  // namespace quorvel::mcp::tools
