#pragma once

// Agents propose backlog items; nothing reaches the backlog until the builder keeps them. The
// builder's answer to a batch (one resolution per proposed item) becomes new item files here.
//
// The answer is checked whole before any file is written (every kept item's title and size, and
// every dependency resolved to a sibling's key or an item id), so a bad answer writes nothing. A
// write that fails part-way keeps what it wrote and says what it did not; the ledger remembers
// which item each answer became, so the same answer sent again reuses those items instead of
// writing them twice.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backlog/item.hpp"
#include "util/result.hpp"

namespace quorvel::backlog {

struct ProposalProvenance {
  std::string agent;              // who proposed the batch
  std::string origin_descriptor;  // what it was working on
};

struct ProposalResolution {
  bool keep = false;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> type;
  std::optional<std::string> epic;
  std::optional<std::string> module;
  std::optional<std::string> size;
  std::optional<std::vector<std::string>> labels;
  std::optional<std::string> reason;
  std::optional<std::string> key;  // a handle siblings name in their dependencies
  std::optional<std::vector<std::string>> depends_on;  // sibling keys or existing item ids
};

// Which item each kept answer of a request became, for the requests answered lately.
class ProposalLedger {
 public:
  // The item id written for answer `index` of the request, when that answer was exactly `fingerprint`.
  std::optional<std::string> written(const std::string& request_id, std::size_t index, const std::string& fingerprint);
  void record(const std::string& request_id, std::size_t index, const std::string& fingerprint, const std::string& id);

 private:
  static constexpr std::size_t kRequestsKept = 256;
  struct Entry {
    std::string fingerprint;
    std::string id;
  };
  std::mutex mutex_;
  std::map<std::string, std::map<std::size_t, Entry>> requests_;
  std::deque<std::string> order_;  // oldest request first
};

struct ProposalOutcome {
  std::string status;             // "created" or "dismissed"
  std::optional<std::string> id;  // the item of a kept answer
};

struct ProposalWrite {
  std::vector<BacklogItem> items;         // the kept answers' items as they now stand, in order
  std::vector<ProposalOutcome> outcomes;  // one per answer
  std::vector<std::string> new_ids;       // items this call wrote (not reused): to commit and groom
  std::optional<std::string> error;       // what could not be written, when something could not
};

// "Captured by {agent} during {origin}" + ": {reason}" when the reason is not blank.
std::string provenance_line(const ProposalProvenance& provenance, const std::optional<std::string>& reason);

// Writes the kept answers as new "pending" items into the folder (created when missing) and
// records their dependencies. Fails, writing nothing, with "Backlog item title cannot be empty",
// validate_size's error or "Failed to create backlog directory: {}". When a write fails part-way
// the result carries the error ("Failed to write proposed backlog item: {}", or
// update_item_in_dir's for a dependency) followed by what was written and what was not.
Result<ProposalWrite> write_proposal(const std::filesystem::path& folder, const std::string& request_id,
                                     const ProposalProvenance& provenance,
                                     const std::vector<ProposalResolution>& answers, ProposalLedger& ledger);

}  // namespace quorvel::backlog
