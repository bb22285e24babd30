/*
 * Drives the real agent CLI against the program inside one test process, with a scripted node
 * server in place of the model. SetUp prepares the environment first, since later processes
 * inherit it, then the repository, the server and the program on a headless shell. A scenario
 * queues model turns, sends commands through the program's command table and polls until an effect
 * shows. The test's thread also acts as the main thread, so posted work runs while a helper is
 * waiting. Checks read the task's files, the recorded events and the log of model requests;
 * TearDown ends everything and fails the test for a process left over.
 */
#include "e2e/claude/agent_cli_fixture.hpp"

#include "e2e/claude/screen.hpp"

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "app/run.hpp"
#include "commands/registry.hpp"
#include "mcp/tools/routes.hpp"
#include "observability/tracing_init.hpp"
#include "platform/process.hpp"
#include "state/app_state.hpp"
#include "state/pty_manager.hpp"
#include "tasks/create_task.hpp"

namespace quorvel::e2e {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::write_file;

namespace {

// The CLI shows its API key prompt unless the key's last 20 characters were approved before.
constexpr const char* kApiKey = "sk-quorvel-e2e-0123456789abcdefghij";

// Holds both the installed CLI under node_modules and the model server's script.
fs::path cli_dir() { return fs::path(QUORVEL_AGENT_CLI_DIR); }

// The two draws are written without padding, so the length varies: 0x1f and 0xa0 give "1fa0". That
// is enough here, because the text only has to make the marker differ between runs.
std::string random_hex() {
  std::random_device rd;
  std::ostringstream out;
  out << std::hex << rd() << rd();
  return out.str();
}

// Counts bytes from the end: tail("abcdef", 2) gives "ef", and a text of n bytes or fewer comes
// back whole.
std::string tail(const std::string& text, std::size_t n) { return text.size() <= n ? text : text.substr(text.size() - n); }

// A tool result's content is either a plain string or a list of typed parts. Text parts are joined
// without a separator, other parts are skipped, and any other JSON gives an empty string.
std::string result_text(const json& content) {
  if (content.is_string()) return content.get<std::string>();
  std::string out;
  if (content.is_array())
    for (const auto& part : content)
      if (part.value("type", "") == "text") out += part.value("text", "");
  return out;
}

}  // namespace

// An ASSERT that fails here ends SetUp at once and the test body is skipped, but GoogleTest still
// runs TearDown, which therefore has to cope with a fixture built only in part.
void AgentCliFixture::SetUp() {
  const fs::path cli = cli_dir() / "node_modules" / ".bin" / "claude";
  ASSERT_TRUE(fs::exists(cli)) << cli << " is missing: `make test` installs it (scripts/deps.sh)";

  // A setting holds as long as its entry in env_, that is until TearDown empties the list.
  auto set = [this](const char* name, std::optional<std::string> value) {
    env_.push_back(std::make_unique<testing::ScopedEnv>(name, value));
  };
  // Every process started from here on inherits the marker, so none can hide at the end.
  marker_ = "e2e-" + std::to_string(::getpid()) + "-" + random_hex();
  set("QUORVEL_E2E_MARK", marker_);

  // A builder's home: git identity, and an agent CLI that has been set up before.
  set("HOME", home_.path().string());
  set("GIT_CONFIG_NOSYSTEM", "1");
  // Commits need an identity, and signing is off because nobody could answer a passphrase prompt.
  // The default branch matches the main that the push below names.
  write_file(home_.path() / ".gitconfig",
             "[user]\n\tname = E2E Builder\n\temail = builder@example.com\n[commit]\n\tgpgsign = false\n"
             "[init]\n\tdefaultBranch = main\n");
  const std::string key = kApiKey;
  // The key has 35 characters, so the approved part starts at index 15, after the prefix. A key
  // shorter than 20 characters would make the subtraction wrap round and substr throw.
  write_file(home_.path() / ".claude.json",
             json{{"hasCompletedOnboarding", true},
                  {"customApiKeyResponses", {{"approved", {key.substr(key.size() - 20)}}, {"rejected", json::array()}}}}
                 .dump(2));

  // The CLI: pinned, first on PATH, talking to nobody but the model server.
  const char* path = std::getenv("PATH");
  set("PATH", (cli_dir() / "node_modules" / ".bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
  set("ANTHROPIC_API_KEY", key);
  set("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
  set("DISABLE_AUTOUPDATER", "1");
  // Root may use the bypass permission mode only in a sandbox; the harness says it is one.
  set("IS_SANDBOX", "1");
  // Values inherited from the developer's shell, or from an agent session that runs the tests,
  // could point the CLI at another account, model or endpoint, so they are removed for the test.
  for (const char* name : {"ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_MODEL", "ANTHROPIC_SMALL_FAST_MODEL", "CLAUDE_CONFIG_DIR",
                           "CLAUDECODE", "CLAUDE_CODE_ENTRYPOINT", "CLAUDE_CODE_USE_BEDROCK", "CLAUDE_CODE_USE_VERTEX",
                           "CLAUDE_CODE_SSE_PORT", "ENABLE_TOOL_SEARCH"})
    set(name, std::nullopt);
  app::startup::apply_terminal_defaults();

  // The repository and its bare origin.
  ASSERT_EQ(testing::sh("git init -q --bare " + testing::quote(origin())), 0);
  testing::init_git_repo(repo());
  // The push gives origin a main branch and records it as upstream. It can only work once the bare
  // origin exists and main has a commit.
  ASSERT_EQ(testing::sh("cd " + testing::quote(repo()) + " && git remote add origin " + testing::quote(origin()) +
                        " && git push -q -u origin main"),
            0);

  // The port is known only once the server runs, so the base address is set after this call, yet
  // before the program starts and can hand its environment to agents.
  start_model_server();
  // An ASSERT that fails inside start_model_server leaves only that function, so the port is
  // checked again here to stop SetUp as well.
  ASSERT_NE(model_port_, 0);
  set("ANTHROPIC_BASE_URL", "http://127.0.0.1:" + std::to_string(model_port_));

  // Real timings, except the retry back-off (seconds in the program).
  state::Timing timing = *state::timing();
  timing.retry_backoff_unit = std::chrono::milliseconds(100);
  // TearDown puts the returned timing back, so the short back-off does not reach the next test in
  // this process.
  previous_timing_ = state::set_timing(timing);

  // The program: set-up hook on a headless shell, then the builder initialises the repository.
  app_ = platform::shell::headless::HeadlessApp::create();
  auto transaction = std::make_shared<observability::tracing_init::TxnGuard>(observability::tracing_init::start_transaction("e2e", "test"));
  app::startup::setup(app_, repo().string(), transaction);
  // The port may be set by work posted to the main thread, which wait_until runs between its
  // checks.
  ASSERT_TRUE(wait_until("the MCP server", [&] { return app_->state().get_mcp_port().has_value(); },
                         std::chrono::seconds(20)));
  // A profile that is no longer the generated default, so initialising starts no project setup
  // (its agents would take the scenario's model turns); the onboarding scenario starts it itself.
  write_file(repo() / ".quorvel" / "project.md", kExtractedProfile);
  auto init = call("init_quorvel", {{"path", repo().string()}});
  ASSERT_TRUE(init) << init.error();
  // The builder lets agents use the program's tools, as the page asks before the first agent
  // starts; only that grant lets the agent CLI trust the repository and skip its bypass prompt.
  auto consent = call("grant_mcp_consent", nlohmann::json::object());
  ASSERT_TRUE(consent) << consent.error();
}

// The order matters. The exit steps need the app, and the model server must be gone before the
// search for leftovers, because it inherited the marker too and would be reported. The environment
// is restored last.
void AgentCliFixture::TearDown() {
  if (app_) {
    app::startup::on_exit(*app_);  // the program's own exit steps: agent process groups end here
    app_->run_pending();
  }
  stop_model_server();

  // Nothing started during the test may outlive it.
  std::vector<Leftover> left;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Processes that were told to end need a moment, so the search repeats for up to ten seconds and
  // stops at the first empty result. The do loop makes sure that it runs at least once.
  do {
    left = marked_processes();
    if (left.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  for (const auto& p : left) {
    // The failure is recorded without leaving the loop, so the process is still killed and cannot
    // disturb later tests.
    ADD_FAILURE() << "process outlived the test: " << p.pid << " " << p.command;
    ::kill(p.pid, SIGKILL);
  }

  // The lock is a temporary that is released at the end of this statement, before the app itself
  // goes away.
  if (app_) app_->state().pty_manager.lock()->sessions.clear();
  app_.reset();
  if (previous_timing_) state::set_timing(*previous_timing_);
  while (!env_.empty()) env_.pop_back();  // restored in reverse order
}

// The server gets three paths: the script it plays, the log it writes requests to, and the file in
// which it reports its port. The appearance of the port file is the sign that it is ready. Script
// and log are created first, so both exist from the start.
void AgentCliFixture::start_model_server() {
  write_file(root_.path() / "model" / "script.json", "[]");
  write_file(root_.path() / "model" / "requests.jsonl", "");
  const fs::path port_file = root_.path() / "model" / "port";
  platform::ProcessSpec spec;
  spec.program = "node";
  spec.args = {(cli_dir() / "model_server.mjs").string(), (root_.path() / "model" / "script.json").string(),
               (root_.path() / "model" / "requests.jsonl").string(), port_file.string()};
  auto pid = platform::spawn_detached(spec);
  ASSERT_TRUE(pid) << pid.error();
  // stop_model_server later uses this number as a process group id, so the spawned server has to
  // lead its own group.
  model_pid_ = *pid;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(port_file) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(port_file)) << "the model server did not start";
  model_port_ = static_cast<std::uint16_t>(std::stoi(read_file(port_file)));
}

// The check matters because a group id of 0 means the caller's own group to kill(). Setting the
// field back to 0 makes a second call do nothing, as does a call when the server never started.
void AgentCliFixture::stop_model_server() {
  if (model_pid_ > 0) platform::terminate_process_group(model_pid_, std::chrono::seconds(2));
  model_pid_ = 0;
}

commands::Answer AgentCliFixture::call(const std::string& name, json args) {
  // Shared between this call and the callback, so an answer that comes after the time limit still
  // finds a live promise.
  auto promise = std::make_shared<std::promise<commands::Answer>>();
  auto answered = promise->get_future();
  commands::Context ctx{app_, app_->state()};
  const bool dispatched = commands::dispatch(commands::command_table(), name, &args, ctx,
                                             [promise](commands::Answer a) { promise->set_value(std::move(a)); });
  // Reported as an ordinary failed answer, so callers handle an undispatched command, a timeout
  // and a refusal in the same way.
  if (!dispatched) return std::unexpected("Command " + name + " was not dispatched");
  // The test's thread plays the main thread: posted work runs while the command is answered.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (answered.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    app_->run_pending();
    if (std::chrono::steady_clock::now() > deadline) return std::unexpected("Command " + name + " did not answer");
  }
  return answered.get();
}

// EXPECT records a failure without ending the test, so the scenario goes on with an empty id.
// start_stage behaves alike with its session id.
std::string AgentCliFixture::create_task(const std::string& title, const std::string& description) {
  auto created = call("create_task", {{"title", title}, {"initialContext", description}});
  EXPECT_TRUE(created) << created.error();
  return created ? (*created)["id"].get<std::string>() : std::string();
}

std::string AgentCliFixture::start_stage(const std::string& task_id, const std::string& stage) {
  auto started = call("start_stage_agent", {{"taskId", task_id}, {"stage", stage}});
  EXPECT_TRUE(started) << started.error();
  return started ? (*started)["sessionId"].get<std::string>() : std::string();
}

json AgentCliFixture::step(const std::string& name, json args) {
  auto answer = call(name, std::move(args));
  EXPECT_TRUE(answer) << name << ": " << (answer ? "" : answer.error());
  // The round trip through text turns the answer into this file's json type. A failed command
  // gives a null value.
  return answer ? json::parse(answer->dump()) : json();
}

// A route counts only if it has a blocking or a waiting handler; an unknown name or a route with
// neither gives false.
bool AgentCliFixture::tool_routed(const std::string& name) {
  const mcp::tools::ToolRoute* route = mcp::tools::find_route(name);
  return route && (route->handler.blocking || route->handler.waiting);
}

// Searches what the CLI sent back to the model, so a match shows that the tool's answer made the
// whole way through the agent, not just that the program acted.
bool AgentCliFixture::wait_for_tool_result(const std::string& text) {
  return wait_until("the tool result \"" + text + "\"", [&] {
    for (const auto& r : tool_results())
      if (r.find(text) != std::string::npos) return true;
    return false;
  });
}

// The turns are queued before the stage starts, because the agent asks the model as soon as it
// runs. Approval waits for the tool's result; otherwise it could come before the scope is written.
std::string AgentCliFixture::scoped_task(const std::string& title, const std::string& scope) {
  const std::string id = create_task(title, "The harbour office wants the tide tables as CSV.");
  append_turns(json::array(
      {tool_turn("I will write the scope now.",
                 {{"quorvel_update_scope",
                   {{"task_id", id}, {"content", scope}, {"change_summary", "First draft"}, {"revision", 1}}}}),
       text_turn("The scope is written.")}));
  start_stage(id, "scope");
  wait_for_tool_result("Scope updated (revision 1)");
  step("approve_scope", {{"id", id}});
  return id;
}

// Approves design and architecture by command, without queuing model turns for them. The last
// stage is entered but not approved, which leaves it ready for run_implementer.
void AgentCliFixture::move_to_implementation(const std::string& task_id) {
  for (const char* stage : {"design", "architecture"}) {
    step("update_stage", {{"id", task_id}, {"stage", stage}});
    step("approve_stage", {{"id", task_id}, {"stage", stage}});
  }
  step("update_stage", {{"id", task_id}, {"stage", "implementation"}});
}

// Queues seven turns: six with one tool call each, which fixes the order of the calls, and a
// closing text. The function returns once the approval request has been answered, so the agent may
// still be busy with the closing turn.
std::string AgentCliFixture::run_implementer(const std::string& task_id) {
  append_turns(json::array({
      tool_turn("I start on the CSV writer.",
                {{"quorvel_report_progress",
                  {{"task_id", task_id}, {"phase", 1}, {"percentage", 10}, {"description", "Starting the CSV writer"}}}}),
      builtin_turn("Writing the module.", "Write",
                   {{"file_path", (worktree(task_id) / kWrittenFile).string()}, {"content", kWrittenContent}}),
      tool_turn("The checks pass.",
                {{"quorvel_report_test_results",
                  {{"task_id", task_id}, {"passed", 3}, {"failed", 0}, {"skipped", 0}, {"details", "unit tests"}}}}),
      tool_turn("", {{"quorvel_phase_complete",
                      {{"task_id", task_id},
                       {"phase", 1},
                       {"summary", "Rows become CSV lines"},
                       {"artifacts_created", {kWrittenFile}}}}}),
      tool_turn("", {{"quorvel_submit_manual_tests",
                      {{"task_id", task_id},
                       {"items", {{{"description", "Open the CSV of March in a spreadsheet"}}}},
                       {"phase_title", "CSV writer"}}}}),
      tool_turn("", {{"quorvel_request_phase_approval", {{"task_id", task_id}, {"phase", 1}, {"phase_title", "Phase 1: CSV writer"}}}}),
      text_turn("Phase 1 is ready for your approval."),
  }));
  const std::string session = start_stage(task_id, "implementation");
  wait_for_tool_result("Phase 1 awaiting builder approval.");
  return session;
}

// Splits at white space and knows no quotes: commit -m "a b" becomes four words, with the quote
// marks kept. A failed git gives an empty string, just like a git that prints nothing.
std::string AgentCliFixture::git(const fs::path& dir, const std::string& args) {
  std::vector<std::string> argv;
  std::istringstream words(args);
  for (std::string w; words >> w;) argv.push_back(w);
  auto out = platform::run_git(dir, argv);
  if (!out || !out->success()) return {};
  std::string text = out->out;
  const auto first = text.find_first_not_of(" \n\r\t");
  if (first == std::string::npos) return {};
  // Both ends are inclusive, hence the + 1: in "\n abc\n" the first kept index is 2 and the last
  // is 4, which gives a length of 3.
  return text.substr(first, text.find_last_not_of(" \n\r\t") - first + 1);
}

// Posted work runs before each check, so the condition sees its effects, and the condition is
// tested at least once even with a limit of zero. A timeout adds a failure with diagnostics and
// returns false; the test itself goes on.
bool AgentCliFixture::wait_until(const std::string& what, const std::function<bool()>& done,
                                 std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    app_->run_pending();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "timed out waiting for " << what << "\n" << diagnostics();
  return false;
}

// Parses without exceptions: text that is not valid JSON gives a discarded value, which is no
// object, so the event readers return nothing and a polling caller can simply try again.
json AgentCliFixture::state_json(const std::string& task_id) const {
  return json::parse(read_file(task_dir(task_id) / "state.json"), nullptr, false);
}

std::string AgentCliFixture::task_md(const std::string& task_id) const { return read_file(task_dir(task_id) / "task.md"); }

std::vector<std::string> AgentCliFixture::event_types(const std::string& task_id) const {
  std::vector<std::string> out;
  const json state = state_json(task_id);
  // The key must be checked first, because operator[] on a const json does not allow a missing
  // key.
  if (state.is_object() && state.contains("events"))
    for (const auto& e : state["events"]) out.push_back(e.value("type", ""));
  return out;
}

std::vector<json> AgentCliFixture::events_of_type(const std::string& task_id, const std::string& type) const {
  std::vector<json> out;
  const json state = state_json(task_id);
  if (state.is_object() && state.contains("events"))
    for (const auto& e : state["events"])
      if (e.value("type", "") == type) out.push_back(e);
  return out;
}

// Replays the session's recorded output into a fresh screen on each call, so the result is what
// the terminal shows now, not all that was ever printed.
std::string AgentCliFixture::terminal_text(const std::string& session_id) const {
  Screen screen(24, 80);  // the size the program gives an agent's terminal
  for (const auto& e : app_->events_named("pty:output")) {
    if (e.value("sessionId", "") != session_id) continue;
    // Chunks go into the same screen in their recorded order, since an escape sequence may be
    // split between two of them. A chunk that is not strict base64 is skipped.
    if (auto bytes = tasks::decode_base64_strict(e.value("data", ""))) screen.feed(*bytes);
  }
  return screen.text();
}

bool AgentCliFixture::terminal_shows(const std::string& session_id, const std::string& text) const {
  // The CLI redraws and wraps freely: compare without white space.
  auto squeeze = [](const std::string& s) {
    std::string out;
    for (char c : s)
      if (c != ' ' && c != '\n' && c != '\t') out += c;
    return out;
  };
  // "Phase 1" is found even if one row ends in "Pha" and the next begins with "se 1".
  return squeeze(terminal_text(session_id)).find(squeeze(text)) != std::string::npos;
}

// Gives nothing for a session that is unknown, not running or without a pid. The lock is held
// throughout, so status and pid belong together, but the process may end right after the return.
std::optional<int> AgentCliFixture::running_pid(const std::string& session_id) {
  auto registry = app_->state().pty_manager.lock();
  auto found = registry->sessions.find(session_id);
  if (found == registry->sessions.end() || found->second.status != state::PtySessionStatus::Running ||
      !found->second.pid)
    return std::nullopt;
  return static_cast<int>(*found->second.pid);
}

bool AgentCliFixture::registry_empty() { return app_->state().pty_manager.lock()->sessions.empty(); }

// Adds to the end of the script and leaves earlier turns in place. A script that is not a JSON
// array counts as empty.
void AgentCliFixture::append_turns(const json& turns) {
  const fs::path script = root_.path() / "model" / "script.json";
  json all = json::parse(read_file(script), nullptr, false);
  if (!all.is_array()) all = json::array();
  for (const auto& turn : turns) all.push_back(turn);
  // Replaced whole, so the server never reads half a script.
  write_file(root_.path() / "model" / "script.json.tmp", all.dump(2));
  // The temporary file lies in the same directory, so the rename stays within one file system and
  // swaps the script in a single step.
  fs::rename(root_.path() / "model" / "script.json.tmp", script);
}

std::vector<json> AgentCliFixture::requests() const {
  std::vector<json> out;
  std::istringstream lines(read_file(root_.path() / "model" / "requests.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    json r = json::parse(line, nullptr, false);
    // The server may be in the middle of writing the last line. Such a piece does not parse, is
    // left out now and turns up whole in a later call.
    if (!r.is_discarded()) out.push_back(std::move(r));
  }
  return out;
}

std::vector<json> AgentCliFixture::agent_requests() const {
  std::vector<json> out;
  // A request without a "tools" key is dropped too: operator[] adds a null there, and null counts
  // as empty.
  for (auto& r : requests())
    if (!r["tools"].empty()) out.push_back(std::move(r));
  return out;
}

std::vector<std::string> AgentCliFixture::tool_results() const {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& r : agent_requests()) {
    for (const auto& m : r["messages"]) {
      if (!m["content"].is_array()) continue;
      for (const auto& part : m["content"]) {
        if (part.value("type", "") != "tool_result") continue;
        // A request repeats the conversation so far, so an old result comes back in later ones.
        // Requests carrying A, then A and B, then A, B and C give three results, in the order they
        // first appeared.
        if (!seen.insert(part.value("tool_use_id", "")).second) continue;
        out.push_back(result_text(part["content"]));
      }
    }
  }
  return out;
}

// The CLI names an MCP tool after its server, so "quorvel_update_scope" becomes
// "mcp__quorvel__quorvel_update_scope". Built-in tools such as Write have no such prefix and need
// builtin_turn.
json AgentCliFixture::tool_turn(const std::string& text, const std::vector<std::pair<std::string, json>>& tools) {
  json calls = json::array();
  for (const auto& [name, input] : tools) calls.push_back({{"name", "mcp__quorvel__" + name}, {"input", input}});
  return {{"text", text}, {"tools", calls}};
}

// Finds processes by the marker in their environment rather than by parentage, so one that was
// detached or moved to another process group is still found.
std::vector<Leftover> AgentCliFixture::marked_processes() const {
  std::vector<Leftover> out;
  const std::string needle = "QUORVEL_E2E_MARK=" + marker_;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Keeps only names made of digits, so "4711" passes and "self" does not. This also means stoi
    // gets a number.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::stoi(name);
    if (pid == ::getpid()) continue;
    const std::string environ = read_file(entry.path() / "environ");
    bool marked = false;
    // Entries end in a NUL byte and are compared whole, so a longer value that merely begins with
    // the marker does not match. With "A=1" and "B=2", each followed by NUL, the entries start at
    // 0 and 4, and 8 ends the loop. A last entry without NUL runs to the end of the text.
    for (std::size_t at = 0; at < environ.size();) {
      const std::size_t end = environ.find('\0', at);
      const std::size_t stop = end == std::string::npos ? environ.size() : end;
      if (environ.compare(at, stop - at, needle) == 0) {
        marked = true;
        break;
      }
      at = stop + 1;
    }
    if (!marked) continue;
    std::string command = read_file(entry.path() / "cmdline");
    // The arguments are separated by NUL bytes, which would make the failure message hard to read.
    for (char& c : command)
      if (c == '\0') c = ' ';
    out.push_back({pid, command});
  }
  return out;
}

// Collects what a timeout needs to be understood, cutting each part to its end, where the latest
// output stands.
std::string AgentCliFixture::diagnostics() {
  std::ostringstream out;
  std::set<std::string> sessions;
  for (const auto& e : app_->events_named("pty:output")) sessions.insert(e.value("sessionId", ""));
  for (const auto& id : sessions) out << "---- terminal of session " << id << " (end)\n" << tail(terminal_text(id), 2000) << "\n";
  out << "---- model requests\n";
  for (const auto& r : requests()) {
    out << "#" << r["n"] << " turn=" << r["turn"] << " tools=" << r["tools"].size();
    if (r["messages"].is_array() && !r["messages"].empty()) out << " last=" << tail(r["messages"].back().dump(), 400);
    out << "\n";
  }
  for (const auto& e : app_->events()) {
    // These chunks were already shown above as rendered terminals.
    if (e.name == "pty:output") continue;
    out << "event " << e.name << " " << tail(e.payload.dump(), 300) << "\n";
  }
  return out.str();
}

}  // namespace quorvel::e2e
