/*
 * Builds the default configuration, checks a model's choice texts and limits, reads the JSON
 * settings form into the model, and writes the model as response JSON. Form reading starts at
 * QuorvelConfigInput::from_json_arg, wraps the object and its nested sections in FormReader, and
 * ends at the first failure with an error instead of a half-read model. Reading does not call
 * validate(): a form with theme "blue" is read without error, and the check is a separate call.
 * The default functions also feed the YAML reader.
 */
#include <limits>

#include "config/config.hpp"
#include "util/json_describe.hpp"
#include "util/json_optional.hpp"
#include "util/utf8.hpp"

namespace quorvel::config {

// The defaults for theme, mode, branch strategy, completion mode and sensitivity must stay among
// the values validate() accepts, or a generated configuration fails its own check.
std::string default_theme() { return "dark"; }
std::string default_mode() { return "human-in-the-loop"; }
std::string default_branch_strategy() { return "worktree"; }
std::string default_completion_mode() { return "merge"; }
std::string default_sensitivity() { return "attentive"; }
std::string default_ds_source() { return "local"; }
std::string default_ds_path() { return "brand/design-tokens.json"; }
std::string default_detail_level() { return "standard"; }

// Also the starting value that the YAML reader lets a file's keys overwrite. defaults_from_form
// falls back key by key instead, with its own literal false for both flags, so a changed flag
// default has to be made in both places.
DefaultsConfig default_defaults_config() {
  DefaultsConfig d;
  d.mode = default_mode();
  d.branch_strategy = default_branch_strategy();
  d.auto_push_enabled = false;
  d.offline_override = false;
  d.completion_mode = default_completion_mode();
  return d;
}

// The values are positional and follow the field order of the struct. The 2 is the retry default,
// repeated as the maxRetries fallback in config_from_form.
ConcurrencyConfig default_concurrency_config() { return ConcurrencyConfig{default_max_processes(), 2}; }

// 120 and false appear again as fallbacks in config_from_form; a change here alone would make a
// form and a YAML file default differently.
ContextMonitorConfig default_context_monitor_config() { return ContextMonitorConfig{default_sensitivity(), 120, false}; }

DesignSystemConfig default_design_system_config() {
  return DesignSystemConfig{default_ds_source(), default_ds_path(), std::nullopt};
}

// Agents, concurrency, design system, team and user are not assigned and stay as the model
// initializes them. Repo and permissions are present sections with their structs' initial values,
// which differs from an absent section: that one is written as null.
QuorvelConfig generate_default_config() {
  QuorvelConfig c;
  c.version = "1.0";
  c.theme = default_theme();
  c.repo = RepoConfig{};
  c.defaults = default_defaults_config();
  c.context_monitor = default_context_monitor_config();
  c.permissions = PermissionsConfig{};
  return c;
}

namespace {

// Field "theme" with value "blue" gives: Invalid theme: "blue". Must be "dark", "light", or
// "system". The value goes in unescaped.
std::string quoted_choice(const std::string& field, const std::string& value, const std::string& allowed) {
  return "Invalid " + field + ": \"" + value + "\". Must be " + allowed;
}

}  // namespace

// Reports the first problem found, in the order theme, defaults, concurrency, context monitor. An
// absent section passes, since there is nothing to check. Comparisons are exact, so "Dark" is
// refused. Version, agents, design system and permissions are not examined.
Status QuorvelConfig::validate() const {
  if (theme != "dark" && theme != "light" && theme != "system")
    return fail(quoted_choice("theme", theme, "\"dark\", \"light\", or \"system\""));
  if (defaults) {
    const auto& d = *defaults;
    if (d.mode != "human-in-the-loop" && d.mode != "agentic")
      return fail(quoted_choice("defaults.mode", d.mode, "\"human-in-the-loop\" or \"agentic\""));
    if (d.branch_strategy != "current" && d.branch_strategy != "worktree")
      return fail(quoted_choice("defaults.branch_strategy", d.branch_strategy, "\"current\" or \"worktree\""));
    if (d.completion_mode != "merge" && d.completion_mode != "pull_request")
      return fail(quoted_choice("defaults.completion_mode", d.completion_mode, "\"merge\" or \"pull_request\""));
  }
  if (concurrency) {
    // Zero processes is refused and there is no upper limit. For retries 0 to 5 pass and 6 fails.
    if (concurrency->max_processes == 0) return fail("Invalid concurrency.max_processes: 0. Must be at least 1");
    if (concurrency->max_retries > 5)
      return fail("Invalid concurrency.max_retries: " + std::to_string(concurrency->max_retries) +
                  ". Must be at most 5");
  }
  if (context_monitor) {
    const auto& s = context_monitor->sensitivity;
    if (s != "attentive" && s != "focused" && s != "quiet" && s != "off")
      return fail(quoted_choice("context_monitor.sensitivity", s,
                                "\"attentive\", \"focused\", \"quiet\", or \"off\""));
  }
  return ok();
}

// ---------------------------------------------------------------------------------------------
// The settings form. Field by field, as the JSON reader of the form: unknown keys ignored, a
// missing key takes its default, a present key of the wrong JSON type rejects the whole form.

namespace {

// Holds a reference to the JSON, so the reader and the pointers it hands out must not outlive that
// object. Callers make sure it is a JSON object first, by is_object() or section(). The key is not
// passed to the error helpers, so the messages are built from the value and the expected type.
class FormReader {
 public:
  explicit FormReader(const nlohmann::json& obj) : obj_(obj) {}

  // Tells a missing key (nullptr) from a present null (pointer to a null value). The readers with
  // a fallback rely on this: a missing key takes the fallback, an explicit null is a type error.
  // The optional readers treat both as absent.
  const nlohmann::json* find(const char* key) const {
    auto it = obj_.find(key);
    return it == obj_.end() ? nullptr : &*it;
  }

  Status text(const char* key, std::string& out, const std::string& fallback) const {
    const auto* v = find(key);
    if (!v) {
      out = fallback;
      return ok();
    }
    if (!v->is_string()) return fail(util::invalid_type(util::describe_json_value(*v), "a string"));
    out = v->get<std::string>();
    return ok();
  }

  // Leaves out untouched when the key is absent or null, so callers pass a field that is still
  // unset.
  Status optional_text(const char* key, std::optional<std::string>& out) const {
    const auto* v = find(key);
    if (!v || v->is_null()) return ok();
    if (!v->is_string()) return fail(util::invalid_type(util::describe_json_value(*v), "a string"));
    out = v->get<std::string>();
    return ok();
  }

  Status flag(const char* key, bool& out, bool fallback) const {
    const auto* v = find(key);
    if (!v) {
      out = fallback;
      return ok();
    }
    if (!v->is_boolean()) return fail(util::invalid_type(util::describe_json_value(*v), "a boolean"));
    out = v->get<bool>();
    return ok();
  }

  // Accepts whole numbers from 0 to 4294967295. 4294967296 and -1 are integers outside the range
  // and give a value error, while 2.5, "3" and null give a type error. 2.0 is also a type error,
  // because JSON parsing stores it as a float.
  Status count(const char* key, std::uint32_t& out, std::uint32_t fallback) const {
    const auto* v = find(key);
    if (!v) {
      out = fallback;
      return ok();
    }
    // Parsed JSON holds non-negative integers as unsigned; values built in code may be signed.
    if ((v->is_number_unsigned() || (v->is_number_integer() && v->get<std::int64_t>() >= 0)) &&
        v->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
      out = static_cast<std::uint32_t>(v->get<std::uint64_t>());
      return ok();
    }
    if (v->is_number_integer() || v->is_number_unsigned())
      return fail(util::invalid_value(util::describe_json_value(*v), "u32"));
    return fail(util::invalid_type(util::describe_json_value(*v), "u32"));
  }

  Status optional_list(const char* key, std::optional<std::vector<std::string>>& out) const {
    const auto* v = find(key);
    if (!v || v->is_null()) return ok();
    if (!v->is_array()) return fail(util::invalid_type(util::describe_json_value(*v), "a sequence"));
    // Collected aside so that out is set once every element has proved to be a string; a null
    // element fails the list. An empty array yields a present, empty list, which is kept apart
    // from an absent one.
    std::vector<std::string> items;
    for (const auto& e : *v) {
      if (!e.is_string()) return fail(util::invalid_type(util::describe_json_value(e), "a string"));
      items.push_back(e.get<std::string>());
    }
    out = std::move(items);
    return ok();
  }

  // A section: absent or null gives none; anything but an object is a type error.
  Result<const nlohmann::json*> section(const char* key) const {
    const auto* v = find(key);
    if (!v || v->is_null()) return static_cast<const nlohmann::json*>(nullptr);
    if (!v->is_object()) return fail(util::invalid_type(util::describe_json_value(*v), "a map"));
    return v;
  }

 private:
  const nlohmann::json& obj_;
};

Result<DefaultsConfig> defaults_from_form(const nlohmann::json& obj) {
  FormReader r(obj);
  DefaultsConfig d;
  QV_TRY(r.text("mode", d.mode, default_mode()));
  QV_TRY(r.text("branchStrategy", d.branch_strategy, default_branch_strategy()));
  QV_TRY(r.optional_text("baseBranch", d.base_branch));
  QV_TRY(r.flag("autoPushEnabled", d.auto_push_enabled, false));
  QV_TRY(r.flag("offlineOverride", d.offline_override, false));
  QV_TRY(r.text("completionMode", d.completion_mode, default_completion_mode()));
  QV_TRY(r.optional_list("worktreeAssets", d.worktree_assets));
  // The two clean-ups of a saved form: a blank base branch is no base branch, and blank
  // worktree assets are dropped (an emptied list stays an empty list).
  if (d.base_branch) {
    // "  main " becomes "main" and "   " becomes no value. The YAML reader does not trim, so this
    // applies to forms alone.
    std::string trimmed = util::trim_copy(*d.base_branch);
    d.base_branch = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
  }
  if (d.worktree_assets) {
    std::vector<std::string> kept;
    // The trimmed text is what is kept, in the same order and with duplicates: [" a ", "", "a"]
    // becomes ["a", "a"].
    for (const auto& a : *d.worktree_assets) {
      std::string t = util::trim_copy(a);
      if (!t.empty()) kept.push_back(std::move(t));
    }
    d.worktree_assets = std::move(kept);
  }
  return d;
}

Result<QuorvelConfig> config_from_form(const nlohmann::json& value) {
  if (!value.is_object()) return fail(util::invalid_type(util::describe_json_value(value), "struct QuorvelConfigInput"));
  FormReader r(value);
  QuorvelConfig c;
  // Read by hand because a missing version is an error, where text() would supply a fallback. An
  // empty string is accepted.
  const auto* version = r.find("version");
  if (!version) return fail("missing field `version`");
  if (!version->is_string()) return fail(util::invalid_type(util::describe_json_value(*version), "a string"));
  c.version = version->get<std::string>();
  QV_TRY(r.text("theme", c.theme, default_theme()));

  // The result has two levels, here and for the sections below: the first test asks whether
  // reading failed, the second whether the section is present. Hence the double dereference to
  // reach the JSON object.
  auto repo = r.section("repo");
  if (!repo) return fail(repo.error());
  if (*repo) {
    FormReader s(**repo);
    RepoConfig rc;
    QV_TRY(s.optional_text("name", rc.name));
    QV_TRY(s.optional_list("languages", rc.languages));
    QV_TRY(s.optional_list("frameworks", rc.frameworks));
    QV_TRY(s.optional_text("testRunner", rc.test_runner));
    QV_TRY(s.optional_text("runCommand", rc.run_command));
    QV_TRY(s.optional_text("ciCd", rc.ci_cd));
    c.repo = std::move(rc);
  }

  auto defaults = r.section("defaults");
  if (!defaults) return fail(defaults.error());
  if (*defaults) {
    auto d = defaults_from_form(**defaults);
    if (!d) return fail(d.error());
    c.defaults = std::move(*d);
  }

  auto agents = r.section("agents");
  if (!agents) return fail(agents.error());
  if (*agents) {
    FormReader s(**agents);
    AgentsConfig ac;
    auto pm = s.section("productManager");
    if (!pm) return fail(pm.error());
    if (*pm) {
      ProductManagerAgentConfig p;
      QV_TRY(FormReader(**pm).text("detailLevel", p.detail_level, default_detail_level()));
      ac.product_manager = std::move(p);
    }
    auto arch = s.section("architect");
    if (!arch) return fail(arch.error());
    if (*arch) {
      ArchitectAgentConfig a;
      QV_TRY(FormReader(**arch).optional_list("focusAreas", a.focus_areas));
      ac.architect = std::move(a);
    }
    c.agents = std::move(ac);
  }

  // Fallbacks apply inside a present section. {"maxRetries": 4} gives default_max_processes() and
  // 4, and {} gives both defaults, but a null or missing section leaves c.concurrency unset.
  auto conc = r.section("concurrency");
  if (!conc) return fail(conc.error());
  if (*conc) {
    FormReader s(**conc);
    ConcurrencyConfig cc;
    QV_TRY(s.count("maxProcesses", cc.max_processes, default_max_processes()));
    QV_TRY(s.count("maxRetries", cc.max_retries, 2));
    c.concurrency = cc;
  }

  auto cm = r.section("contextMonitor");
  if (!cm) return fail(cm.error());
  if (*cm) {
    FormReader s(**cm);
    ContextMonitorConfig m;
    QV_TRY(s.text("sensitivity", m.sensitivity, default_sensitivity()));
    QV_TRY(s.count("maxNudgeFrequency", m.max_nudge_frequency, 120));
    QV_TRY(s.flag("autoUpdateArtifacts", m.auto_update_artifacts, false));
    c.context_monitor = std::move(m);
  }

  auto ds = r.section("designSystem");
  if (!ds) return fail(ds.error());
  if (*ds) {
    FormReader s(**ds);
    DesignSystemConfig d;
    QV_TRY(s.text("source", d.source, default_ds_source()));
    QV_TRY(s.text("path", d.path, default_ds_path()));
    QV_TRY(s.optional_text("lastUpdated", d.last_updated));
    c.design_system = std::move(d);
  }

  // Tiers missing from a present section count as granted, since the fallback is true for all
  // three.
  auto perms = r.section("permissions");
  if (!perms) return fail(perms.error());
  if (*perms) {
    FormReader s(**perms);
    PermissionsConfig p;
    QV_TRY(s.flag("tier1ReadInspections", p.tier1_read_inspections, true));
    QV_TRY(s.flag("tier2ScopedFilesystem", p.tier2_scoped_filesystem, true));
    QV_TRY(s.flag("tier3WorkflowWrites", p.tier3_workflow_writes, true));
    c.permissions = p;
  }

  // Team has no fixed shape: a non-null value of whatever JSON type is converted whole.
  if (const auto* team = r.find("team"); team && !team->is_null()) c.team = any_value_from_json(*team);
  return c;
}

}  // namespace

Result<QuorvelConfigInput> QuorvelConfigInput::from_json_arg(const nlohmann::json& value) {
  auto c = config_from_form(value);
  if (!c) return fail(c.error());
  return QuorvelConfigInput{std::move(*c)};
}

// ordered_json keeps insertion order, so the order of the assignments is the key order of the
// response. Absent sections are written as null, but an absent user, base branch or worktree asset
// list has its key left out.
nlohmann::ordered_json to_response_json(const QuorvelConfig& c) {
  using J = nlohmann::ordered_json;
  J out;
  out["version"] = c.version;
  out["theme"] = c.theme;
  if (c.repo) {
    out["repo"] = J{{"name", util::or_null(c.repo->name)},
                    {"languages", util::or_null(c.repo->languages)},
                    {"frameworks", util::or_null(c.repo->frameworks)},
                    {"testRunner", util::or_null(c.repo->test_runner)},
                    {"runCommand", util::or_null(c.repo->run_command)},
                    {"ciCd", util::or_null(c.repo->ci_cd)}};
  } else {
    out["repo"] = nullptr;
  }
  if (c.defaults) {
    J d;
    d["mode"] = c.defaults->mode;
    d["branchStrategy"] = c.defaults->branch_strategy;
    if (c.defaults->base_branch) d["baseBranch"] = *c.defaults->base_branch;
    d["autoPushEnabled"] = c.defaults->auto_push_enabled;
    d["offlineOverride"] = c.defaults->offline_override;
    d["completionMode"] = c.defaults->completion_mode;
    if (c.defaults->worktree_assets) d["worktreeAssets"] = *c.defaults->worktree_assets;
    out["defaults"] = std::move(d);
  } else {
    out["defaults"] = nullptr;
  }
  if (c.agents) {
    J a;
    // Both branches of ?: need one type, so null is spelled J(nullptr) here and below.
    a["productManager"] =
        c.agents->product_manager ? J{{"detailLevel", c.agents->product_manager->detail_level}} : J(nullptr);
    a["architect"] = c.agents->architect ? J{{"focusAreas", util::or_null(c.agents->architect->focus_areas)}} : J(nullptr);
    out["agents"] = std::move(a);
  } else {
    out["agents"] = nullptr;
  }
  out["concurrency"] = c.concurrency ? J{{"maxProcesses", c.concurrency->max_processes},
                                         {"maxRetries", c.concurrency->max_retries}}
                                     : J(nullptr);
  out["contextMonitor"] = c.context_monitor ? J{{"sensitivity", c.context_monitor->sensitivity},
                                                {"maxNudgeFrequency", c.context_monitor->max_nudge_frequency},
                                                {"autoUpdateArtifacts", c.context_monitor->auto_update_artifacts}}
                                            : J(nullptr);
  out["designSystem"] = c.design_system ? J{{"source", c.design_system->source},
                                            {"path", c.design_system->path},
                                            {"lastUpdated", util::or_null(c.design_system->last_updated)}}
                                        : J(nullptr);
  out["permissions"] = c.permissions ? J{{"tier1ReadInspections", c.permissions->tier1_read_inspections},
                                         {"tier2ScopedFilesystem", c.permissions->tier2_scoped_filesystem},
                                         {"tier3WorkflowWrites", c.permissions->tier3_workflow_writes}}
                                     : J(nullptr);
  out["team"] = c.team ? any_value_to_json(*c.team) : J(nullptr);
  if (c.user) {
    // Starts as an explicit object so that a user without a handle comes out as {}; a
    // default-constructed value would come out as null.
    J u = J::object();
    if (c.user->github_handle) u["githubHandle"] = *c.user->github_handle;
    out["user"] = std::move(u);
  }
  return out;
}

}  // namespace quorvel::config
