/*
 * Turns the builder's answers into item files in passes over one list of plans. Kept answers
 * become plans, which are first written without dependencies, because a sibling's id is known only
 * once its file exists; a second pass then records the dependencies by id, and a last one lines
 * the plans up with the answers to report outcomes. A plan's id stays empty until its item is
 * written or reused, and the later passes rely on that. The ledger is the only state that outlives
 * a call, and it guards itself with its own mutex.
 */
#include "backlog/proposals.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backlog/rules.hpp"
#include "backlog/store.hpp"
#include "util/utf8.hpp"

namespace quorvel::backlog {

namespace fs = std::filesystem;

namespace {

// A dependency as the answer gave it, resolved before anything is written: a sibling's key
// (turned into that sibling's id once it exists) or the id of an existing item.
struct DependencyRef {
  bool sibling = false;
  std::string text;  // the key, or the item id
};

// One kept answer, checked and turned into the item it will become.
struct Planned {
  // Counts dismissed answers too, so it can differ from the place in the plans: with answers kept,
  // dismissed, kept, the plans hold indexes 0 and 2. The ledger is keyed by this number.
  std::size_t index = 0;  // in the answer
  BacklogItem item;       // without its id
  std::string slug;
  std::string fingerprint;
  std::vector<DependencyRef> dependencies;
  std::optional<std::string> id;  // once written or reused
};

// Absent and blank texts both give none: "  API " becomes "API", "   " becomes nullopt.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed = util::trim_copy(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Identifies an answer exactly, so the ledger reuses an item only for the very same answer.
std::string fingerprint_of(const ProposalProvenance& provenance, const ProposalResolution& a) {
  // The JSON object sorts its keys, so equal answers always dump to the same string. Values go in
  // as sent, not trimmed, so even a changed space makes a different answer.
  nlohmann::json j = {{"agent", provenance.agent}, {"origin", provenance.origin_descriptor}};
  auto put = [&j](const char* key, const auto& value) {
    // Absent fields are left out, which keeps an absent label list distinct from an empty one.
    if (value) j[key] = *value;
  };
  put("title", a.title);
  put("description", a.description);
  put("type", a.type);
  put("epic", a.epic);
  put("module", a.module);
  put("size", a.size);
  put("labels", a.labels);
  put("reason", a.reason);
  put("key", a.key);
  put("dependsOn", a.depends_on);
  return j.dump();
}

Result<Planned> plan_item(std::size_t index, const ProposalProvenance& provenance, const ProposalResolution& a) {
  Planned p;
  p.index = index;
  const std::string title = a.title ? util::trim_copy(*a.title) : std::string();
  if (title.empty()) return fail("Backlog item title cannot be empty");
  // A blank size counts as none; any other goes to validate_size, whose result replaces it or
  // whose error refuses the whole answer.
  std::optional<std::string> size = trimmed_or_none(a.size) ? a.size : std::nullopt;
  if (size) {
    QV_TRY_ASSIGN(size, validate_size(*size));
  }
  BacklogItem& item = p.item;
  item.raw_text = provenance_line(provenance, a.reason);
  // The provenance line comes first, then an empty line and the description; without a description
  // the provenance line is the whole raw text.
  if (auto description = trimmed_or_none(a.description)) item.raw_text += "\n\n" + *description;
  item.title = cut_title(title);
  item.type = normalise_type(a.type);
  item.epic = trimmed_or_none(a.epic);
  item.module = trimmed_or_none(a.module);
  item.size = std::move(size);
  item.labels = a.labels.value_or(std::vector<std::string>{});
  item.grooming_status = "pending";
  item.created_at = now_iso8601();
  // Made from the full title, not from the one cut for storage.
  p.slug = slug_from_text(title);
  p.fingerprint = fingerprint_of(provenance, a);
  return p;
}

// Sibling keys of the kept answers: the later of two answers with one key wins.
std::map<std::string, std::size_t> sibling_keys(const std::vector<ProposalResolution>& answers,
                                                const std::vector<Planned>& plans) {
  std::map<std::string, std::size_t> keys;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    // The value is the place in the plans, not in the answers: if answer 0 is dismissed and answer
    // 1 is kept with key "a", "a" maps to 0.
    if (auto key = trimmed_or_none(answers[plans[i].index].key)) keys[*key] = i;
  }
  return keys;
}

// Dependencies on dismissed answers, unknown keys and texts that are no item id are dropped.
std::vector<DependencyRef> resolve_dependencies(const std::optional<std::vector<std::string>>& entries,
                                                const std::map<std::string, std::size_t>& keys) {
  std::vector<DependencyRef> refs;
  if (!entries) return refs;
  for (const std::string& entry : *entries) {
    std::string text = util::trim_copy(entry);
    if (text.empty()) continue;
    // Keys are tried first, so a text that is both a sibling's key and a valid item id means the
    // sibling. An id is checked for its form only, not for an existing file.
    if (keys.contains(text)) refs.push_back({true, std::move(text)});
    else if (validate_item_id(text)) refs.push_back({false, std::move(text)});
  }
  return refs;
}

// An item this request wrote before for the same answer, when its file is still there.
std::optional<BacklogItem> reusable(const fs::path& folder, const std::string& request_id, const Planned& p,
                                    ProposalLedger& ledger) {
  auto id = ledger.written(request_id, p.index, p.fingerprint);
  if (!id) return std::nullopt;
  // The ledger can outlive the file. If the item cannot be read, a new one is written and its id
  // replaces the old entry.
  auto item = read_item_in_dir(folder, *id);
  if (!item) return std::nullopt;
  return std::move(*item);
}

// Items without an id are named by title. Called while the plans are being written, it also counts
// those not yet reached as not written.
std::string partial_failure(const std::string& error, const std::vector<Planned>& plans) {
  std::vector<std::string> written;
  std::vector<std::string> missing;
  for (const Planned& p : plans) {
    if (p.id) written.push_back(*p.id);
    else missing.push_back(p.item.title);
  }
  return fmt::format("{}; written: {}; not written: {}", error, written.empty() ? "none" : fmt::format("{}", fmt::join(written, ", ")),
                     missing.empty() ? "none" : fmt::format("{}", fmt::join(missing, ", ")));
}

}  // namespace

std::optional<std::string> ProposalLedger::written(const std::string& request_id, std::size_t index,
                                                   const std::string& fingerprint) {
  std::lock_guard lock(mutex_);
  auto request = requests_.find(request_id);
  if (request == requests_.end()) return std::nullopt;
  auto entry = request->second.find(index);
  // The same index with another fingerprint is a miss: an answer sent again with an edited title
  // gets a new item.
  if (entry == request->second.end() || entry->second.fingerprint != fingerprint) return std::nullopt;
  return entry->second.id;
}

void ProposalLedger::record(const std::string& request_id, std::size_t index, const std::string& fingerprint,
                            const std::string& id) {
  std::lock_guard lock(mutex_);
  auto [request, inserted] = requests_.try_emplace(request_id);
  request->second[index] = Entry{fingerprint, id};
  // A request enters the order only with its first record, so its id stands there once and its age
  // counts from then, not from its last use.
  if (!inserted) return;
  order_.push_back(request_id);
  // The 257th request drops the oldest with all its entries; that one's answers, sent again, would
  // be written as new items.
  if (order_.size() > kRequestsKept) {
    requests_.erase(order_.front());
    order_.pop_front();
  }
}

std::string provenance_line(const ProposalProvenance& provenance, const std::optional<std::string>& reason) {
  std::string line = fmt::format("Captured by {} during {}", util::trim(provenance.agent),
                                 util::trim(provenance.origin_descriptor));
  if (auto r = trimmed_or_none(reason)) line += ": " + *r;
  return line;
}

Result<ProposalWrite> write_proposal(const fs::path& folder, const std::string& request_id,
                                     const ProposalProvenance& provenance,
                                     const std::vector<ProposalResolution>& answers, ProposalLedger& ledger) {
  // The whole answer is checked before anything is written.
  std::vector<Planned> plans;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (!answers[i].keep) continue;
    QV_TRY_ASSIGN(Planned p, plan_item(i, provenance, answers[i]));
    plans.push_back(std::move(p));
  }
  const std::map<std::string, std::size_t> keys = sibling_keys(answers, plans);
  // Needs the keys of all plans, so a dependency may name a sibling that comes later in the
  // answer.
  for (Planned& p : plans) p.dependencies = resolve_dependencies(answers[p.index].depends_on, keys);

  ProposalWrite out;
  // An answer that dismisses everything does not create the folder.
  if (!plans.empty()) QV_TRY(ensure_folder(folder));
  for (Planned& p : plans) {
    if (auto again = reusable(folder, request_id, p, ledger)) {
      p.id = again->id;
      p.item = std::move(*again);
      // Reused items stay out of new_ids but still go through the dependency pass, which may have
      // been cut short the first time.
      continue;
    }
    auto created = create_item_file(folder, p.slug, p.item, "Failed to write proposed backlog item");
    if (!created) {
      // The loop ends but the function goes on, so items already written still get their
      // dependencies and are reported.
      out.error = partial_failure(created.error(), plans);
      break;
    }
    p.id = created->id;
    p.item = std::move(*created);
    // Recorded right after each write, so a failure on a later item does not lose this one.
    ledger.record(request_id, p.index, p.fingerprint, *p.id);
    out.new_ids.push_back(*p.id);
  }

  // Dependencies once every sibling has its id; one that was not written is left out.
  for (Planned& p : plans) {
    if (!p.id || p.dependencies.empty()) continue;
    std::vector<std::string> ids;
    for (const DependencyRef& ref : p.dependencies) {
      // The lookup cannot miss: sibling references are made only from keys found in this map.
      if (!ref.sibling) ids.push_back(ref.text);
      else if (const auto& sibling = plans[keys.at(ref.text)]; sibling.id) ids.push_back(*sibling.id);
    }
    ItemChanges changes;
    changes.depends_on = std::move(ids);
    auto updated = update_item_in_dir(folder, *p.id, changes);
    if (!updated) {
      std::string error = fmt::format("{}; dependencies not recorded for {}", updated.error(), *p.id);
      // Added to an earlier write error, not put in its place, so the caller sees both.
      out.error = out.error ? *out.error + "; " + error : error;
      break;
    }
    p.item = std::move(*updated);
  }

  std::size_t next_plan = 0;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (!answers[i].keep) {
      out.outcomes.push_back({"dismissed", std::nullopt});
      continue;
    }
    // Plans follow the order of the kept answers, so advancing only on those keeps the two lists
    // in step.
    const Planned& p = plans[next_plan++];
    // A kept answer that was not written gets no outcome. This happens only when the error is set,
    // so without an error there is one outcome per answer.
    if (!p.id) continue;
    out.outcomes.push_back({"created", p.id});
    out.items.push_back(p.item);
  }
  // A partial failure is returned as a value with its error inside, so the caller can still commit
  // and groom what was written.
  return out;
}

}  // namespace quorvel::backlog
