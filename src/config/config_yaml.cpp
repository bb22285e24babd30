// The config.yaml document: reading it into the model by the file's rules, and writing the whole
// model back in its fixed key order.

#include "config/config.hpp"

namespace quorvel::config {

namespace yaml = util::yaml;

namespace {

// A text field takes the text of any scalar (a bare 1.0 is the text "1.0", a bare null the
// four letters "null"); a collection is a type error.
yaml::FieldReader any_text(std::string& out) {
  // The returned reader keeps a reference to out and writes it when the node is read, so the
  // target must outlive the reader. The text is taken as it stands, without trimming or a check
  // against allowed values.
  return [&out](const yaml::Node& n) -> Status {
    if (!n.is_scalar()) return fail(yaml::invalid_type_at(n, "a string"));
    out = n.text;
    return ok();
  };
}

// An optional text: the null forms are absent, any other scalar is its text.
yaml::FieldReader optional_text(std::optional<std::string>& out) {
  return [&out](const yaml::Node& n) -> Status {
    if (n.is_null()) {
      // Clears the target instead of skipping it, so an explicit null in the file also removes a
      // value that was there before the read.
      out.reset();
      return ok();
    }
    // Read into a local first: on a type error out keeps its old value.
    std::string text;
    QV_TRY(any_text(text)(n));
    out = std::move(text);
    return ok();
  };
}

// Null means different things at the two levels. A null in place of the list makes it absent, but
// a null element goes through any_text and becomes the text "null". The settings form refuses such
// an element.
yaml::FieldReader optional_texts(std::optional<std::vector<std::string>>& out) {
  return [&out](const yaml::Node& n) -> Status {
    if (n.is_null()) {
      out.reset();
      return ok();
    }
    std::vector<std::string> items;
    auto s = yaml::read_sequence(n, items, [](const yaml::Node& item, std::string& v) { return any_text(v)(item); });
    if (!s) return s;
    out = std::move(items);
    return ok();
  };
}

// An optional section: the null forms are absent; an empty mapping is present with defaults.
template <class T, class ReadFn>
yaml::FieldReader optional_section(std::optional<T>& out, T defaults, ReadFn read) {
  // The defaults and the read function are captured by value, because the arguments are gone when
  // the reader runs; out is captured by reference and has to live until then.
  return [&out, defaults = std::move(defaults), read](const yaml::Node& n) -> Status {
    if (n.is_null()) {
      out.reset();
      return ok();
    }
    // Each read starts from a fresh copy of the defaults, and keys missing in the file keep them.
    // With concurrency holding just max_retries: 4, the copy starts with default_max_processes()
    // and 2 and ends with default_max_processes() and 4. If the read fails, out is not changed.
    T value = defaults;
    QV_TRY(read(n, value));
    out = std::move(value);
    return ok();
  };
}

// The file spells its keys in snake case where the form uses camel case (test_runner, testRunner).
// These names have to match the ones serialize_config_yaml writes, or a saved value is not found
// on the next read.
Status read_repo(const yaml::Node& n, RepoConfig& r) {
  return yaml::read_mapping(n, "struct RepoConfig",
                            {yaml::optional_field("name", optional_text(r.name)),
                             yaml::optional_field("languages", optional_texts(r.languages)),
                             yaml::optional_field("frameworks", optional_texts(r.frameworks)),
                             yaml::optional_field("test_runner", optional_text(r.test_runner)),
                             yaml::optional_field("run_command", optional_text(r.run_command)),
                             yaml::optional_field("ci_cd", optional_text(r.ci_cd))});
}

// Expects d to hold default_defaults_config() already, which optional_section sees to. Blank base
// branches and blank worktree assets are kept as written, unlike in defaults_from_form, which
// trims and drops them.
Status read_defaults(const yaml::Node& n, DefaultsConfig& d) {
  return yaml::read_mapping(n, "struct DefaultsConfig",
                            {yaml::optional_field("mode", any_text(d.mode)),
                             yaml::optional_field("branch_strategy", any_text(d.branch_strategy)),
                             yaml::optional_field("base_branch", optional_text(d.base_branch)),
                             yaml::optional_field("auto_push_enabled", d.auto_push_enabled),
                             yaml::optional_field("offline_override", d.offline_override),
                             yaml::optional_field("completion_mode", any_text(d.completion_mode)),
                             yaml::optional_field("worktree_assets", optional_texts(d.worktree_assets))});
}

// product-manager is spelled with a hyphen, unlike the underscored keys around it, and the writer
// uses the same spelling. Each agent is an optional section of its own, so one can be null while
// the other is set.
Status read_agents(const yaml::Node& n, AgentsConfig& a) {
  return yaml::read_mapping(
      n, "struct AgentsConfig",
      {yaml::optional_field("product-manager",
                            optional_section(a.product_manager, ProductManagerAgentConfig{default_detail_level()},
                                             [](const yaml::Node& node, ProductManagerAgentConfig& p) {
                                               return yaml::read_mapping(
                                                   node, "struct ProductManagerAgentConfig",
                                                   {yaml::optional_field("detail_level", any_text(p.detail_level))});
                                             })),
       yaml::optional_field("architect", optional_section(a.architect, ArchitectAgentConfig{},
                                                          [](const yaml::Node& node, ArchitectAgentConfig& c) {
                                                            return yaml::read_mapping(
                                                                node, "struct ArchitectAgentConfig",
                                                                {yaml::optional_field("focus_areas",
                                                                                      optional_texts(c.focus_areas))});
                                                          }))});
}

// The limits on these numbers belong to validate(), which reading does not call.
Status read_concurrency(const yaml::Node& n, ConcurrencyConfig& c) {
  return yaml::read_mapping(n, "struct ConcurrencyConfig",
                            {yaml::optional_field("max_processes", c.max_processes),
                             yaml::optional_field("max_retries", c.max_retries)});
}

Status read_context_monitor(const yaml::Node& n, ContextMonitorConfig& c) {
  return yaml::read_mapping(n, "struct ContextMonitorConfig",
                            {yaml::optional_field("sensitivity", any_text(c.sensitivity)),
                             yaml::optional_field("max_nudge_frequency", c.max_nudge_frequency),
                             yaml::optional_field("auto_update_artifacts", c.auto_update_artifacts)});
}

Status read_design_system(const yaml::Node& n, DesignSystemConfig& d) {
  return yaml::read_mapping(n, "struct DesignSystemConfig",
                            {yaml::optional_field("source", any_text(d.source)),
                             yaml::optional_field("path", any_text(d.path)),
                             yaml::optional_field("last_updated", optional_text(d.last_updated))});
}

// A missing tier keeps the initial value from PermissionsConfig itself, while the form reader
// names true as its fallback. The two sources have to agree for a file and a form to default
// alike.
Status read_permissions(const yaml::Node& n, PermissionsConfig& p) {
  return yaml::read_mapping(n, "struct PermissionsConfig",
                            {yaml::optional_field("tier1_read_inspections", p.tier1_read_inspections),
                             yaml::optional_field("tier2_scoped_filesystem", p.tier2_scoped_filesystem),
                             yaml::optional_field("tier3_workflow_writes", p.tier3_workflow_writes)});
}

// An empty mapping gives a present user without a handle. The handle is taken as text here,
// without a call to validate_github_handle.
Status read_user(const yaml::Node& n, UserConfig& u) {
  return yaml::read_mapping(n, "struct UserConfig", {yaml::optional_field("github_handle", optional_text(u.github_handle))});
}

Status read_config(const yaml::Node& n, QuorvelConfig& c) {
  // Set before the mapping is read, because the theme reader overwrites it just when the key is
  // present. The sections need no such step: they bring their defaults with them and stay unset
  // when the key is missing.
  c.theme = default_theme();
  return yaml::read_mapping(
      n, "struct QuorvelConfig",
      {yaml::required_field("version", any_text(c.version)),
       yaml::optional_field("theme", any_text(c.theme)),
       yaml::optional_field("repo", optional_section(c.repo, RepoConfig{}, read_repo)),
       yaml::optional_field("defaults", optional_section(c.defaults, default_defaults_config(), read_defaults)),
       yaml::optional_field("agents", optional_section(c.agents, AgentsConfig{}, read_agents)),
       yaml::optional_field("concurrency",
                            optional_section(c.concurrency, default_concurrency_config(), read_concurrency)),
       yaml::optional_field("context_monitor", optional_section(c.context_monitor, default_context_monitor_config(),
                                                                read_context_monitor)),
       yaml::optional_field("design_system",
                            optional_section(c.design_system, default_design_system_config(), read_design_system)),
       yaml::optional_field("permissions", optional_section(c.permissions, PermissionsConfig{}, read_permissions)),
       yaml::optional_field("team",
                            [&c](const yaml::Node& node) -> Status {
                              // Team is kept as a general YAML value instead of a struct, so
                              // nested content of whatever shape can be written back by
                              // serialize_config_yaml. A null makes it absent.
                              if (node.is_null()) {
                                c.team.reset();
                                return ok();
                              }
                              QV_TRY_ASSIGN(c.team, yaml::read_value(node));
                              return ok();
                            }),
       yaml::optional_field("user", optional_section(c.user, UserConfig{}, read_user))});
}

// An empty list is written as a list and an absent one as null, so the difference survives a write
// and a read.
yaml::Value texts_or_null(const std::optional<std::vector<std::string>>& v) {
  return v ? yaml::Value::strings(*v) : yaml::Value::null();
}

}  // namespace

// Works in two steps: the text is parsed into a node tree, then the tree is read into the model.
// The first error of either step is returned and the partly filled config is dropped. Choice texts
// and limits are not checked; that takes a call to validate().
Result<QuorvelConfig> parse_config_yaml(std::string_view text) {
  auto root = yaml::parse(text);
  if (!root) return fail(root.error());
  QuorvelConfig config;
  // Set when the field reader below runs, so a root in which it did not run ends in an error and
  // not in an empty configuration.
  bool has_quorvel = false;
  // The root holds the configuration under `quorvel`; other root keys are ignored. A key
  // `quorvel` left empty is a configuration without `version`.
  auto st = yaml::read_mapping(*root, "struct QuorvelConfigFile",
                               {yaml::required_field("quorvel", [&](const yaml::Node& n) -> Status {
                                 has_quorvel = true;
                                 if (n.is_empty_plain()) return fail("missing field `version`");
                                 return read_config(n, config);
                               })});
  if (!st) return fail(st.error());
  if (!has_quorvel) return fail("missing field `quorvel`");
  return config;
}

// The order of the set calls is the key order of the file, so moving one reorders saved files.
// Absent sections are written as null, which the reader takes as absent again. A present section
// is written in full, defaults included, so later changes to the defaults do not reach a saved
// file.
std::string serialize_config_yaml(const QuorvelConfig& c) {
  using V = yaml::Value;
  V q = V::mapping();
  q.set("version", V::from_string(c.version));
  q.set("theme", V::from_string(c.theme));
  if (c.repo) {
    V r = V::mapping();
    r.set("name", V::string_or_null(c.repo->name));
    r.set("languages", texts_or_null(c.repo->languages));
    r.set("frameworks", texts_or_null(c.repo->frameworks));
    r.set("test_runner", V::string_or_null(c.repo->test_runner));
    r.set("run_command", V::string_or_null(c.repo->run_command));
    r.set("ci_cd", V::string_or_null(c.repo->ci_cd));
    q.set("repo", std::move(r));
  } else {
    q.set("repo", V::null());
  }
  if (c.defaults) {
    const auto& d = *c.defaults;
    V m = V::mapping();
    m.set("mode", V::from_string(d.mode));
    m.set("branch_strategy", V::from_string(d.branch_strategy));
    // The base branch and the worktree assets are left out when unset, where the optional fields
    // of repo are written as null. The reader ends with no value either way, because
    // default_defaults_config() sets neither.
    if (d.base_branch) m.set("base_branch", V::from_string(*d.base_branch));
    m.set("auto_push_enabled", V::from_bool(d.auto_push_enabled));
    m.set("offline_override", V::from_bool(d.offline_override));
    m.set("completion_mode", V::from_string(d.completion_mode));
    if (d.worktree_assets) m.set("worktree_assets", V::strings(*d.worktree_assets));
    q.set("defaults", std::move(m));
  } else {
    q.set("defaults", V::null());
  }
  if (c.agents) {
    V a = V::mapping();
    // An absent agent is written as null inside a present agents section, which keeps it apart
    // from a section that is absent as a whole.
    if (c.agents->product_manager)
      a.set("product-manager",
            V::mapping().set("detail_level", V::from_string(c.agents->product_manager->detail_level)));
    else
      a.set("product-manager", V::null());
    if (c.agents->architect)
      a.set("architect", V::mapping().set("focus_areas", texts_or_null(c.agents->architect->focus_areas)));
    else
      a.set("architect", V::null());
    q.set("agents", std::move(a));
  } else {
    q.set("agents", V::null());
  }
  if (c.concurrency)
    q.set("concurrency", V::mapping()
                             .set("max_processes", V::from_uint(c.concurrency->max_processes))
                             .set("max_retries", V::from_uint(c.concurrency->max_retries)));
  else
    q.set("concurrency", V::null());
  if (c.context_monitor)
    q.set("context_monitor", V::mapping()
                                 .set("sensitivity", V::from_string(c.context_monitor->sensitivity))
                                 .set("max_nudge_frequency", V::from_uint(c.context_monitor->max_nudge_frequency))
                                 .set("auto_update_artifacts", V::from_bool(c.context_monitor->auto_update_artifacts)));
  else
    q.set("context_monitor", V::null());
  if (c.design_system)
    q.set("design_system", V::mapping()
                               .set("source", V::from_string(c.design_system->source))
                               .set("path", V::from_string(c.design_system->path))
                               .set("last_updated", V::string_or_null(c.design_system->last_updated)));
  else
    q.set("design_system", V::null());
  if (c.permissions)
    q.set("permissions", V::mapping()
                             .set("tier1_read_inspections", V::from_bool(c.permissions->tier1_read_inspections))
                             .set("tier2_scoped_filesystem", V::from_bool(c.permissions->tier2_scoped_filesystem))
                             .set("tier3_workflow_writes", V::from_bool(c.permissions->tier3_workflow_writes)));
  else
    q.set("permissions", V::null());
  // Copied over as the value tree it was read into, with no conversion.
  q.set("team", c.team ? *c.team : V::null());
  // A user without a handle becomes an empty mapping and reads back as present; no user becomes
  // null. The JSON response differs here, as it leaves the key out when there is no user.
  if (c.user) {
    V u = V::mapping();
    if (c.user->github_handle) u.set("github_handle", V::from_string(*c.user->github_handle));
    q.set("user", std::move(u));
  } else {
    q.set("user", V::null());
  }
  // The result has `quorvel` as its single root key. Other root keys are ignored by
  // parse_config_yaml and have no place in the model, so they do not appear in text written from
  // it.
  return yaml::emit(V::mapping().set("quorvel", std::move(q)));
}

// Converts the tree by calling itself for each element and entry, so the recursion goes as deep as
// the value is nested.
nlohmann::ordered_json any_value_to_json(const AnyValue& v) {
  using K = yaml::Value::Kind;
  switch (v.kind) {
    case K::Null: return nullptr;
    case K::Boolean: return v.boolean;
    case K::Integer:
    case K::Float: {
      // Numbers are held as text and go through the JSON parser, with exceptions turned off so
      // that bad text gives a discarded value. "12" becomes 12 and "1.5" becomes 1.5, while text
      // that is not a JSON number, such as ".inf" or "0x1F", becomes null.
      auto n = nlohmann::ordered_json::parse(v.text, nullptr, false);
      return n.is_discarded() || !n.is_number() ? nlohmann::ordered_json(nullptr) : n;
    }
    case K::String: return v.text;
    case K::Sequence: {
      // Created as an explicit array so that an empty sequence gives [] and not null; the mapping
      // case does the same with {}.
      auto arr = nlohmann::ordered_json::array();
      for (const auto& item : v.items) arr.push_back(any_value_to_json(item));
      return arr;
    }
    case K::Mapping: {
      auto obj = nlohmann::ordered_json::object();
      // If a key occurs twice, the later value replaces the earlier one but stays at the first
      // one's position.
      for (const auto& e : v.entries) obj[e.key] = any_value_to_json(e.value);
      return obj;
    }
  }
  // Reached just for a kind outside the cases above, since each of them returns.
  return nullptr;
}

// nlohmann::json keeps object keys sorted, so the key order of the text sent is already lost when
// a value arrives here.
AnyValue any_value_from_json(const nlohmann::json& value) { return yaml::from_json(value); }

}  // namespace quorvel::config
