#include "platform/shell/event_queue.hpp"

#include <algorithm>
#include <iterator>

#include "observability/log.hpp"
#include "platform/shell/protocol.hpp"

namespace quorvel::platform::shell {

namespace {

constexpr const char* kTarget = "quorvel::platform::shell";
constexpr std::size_t kLargestLookWhenTaking = 4 << 20;
// Less room than this left in a batch is not filled with part of the next output event.
constexpr std::size_t kLeastOutputFill = 16 * 1024;

bool same_stream(const QueuedEvent& a, const QueuedEvent& b) {
  return a.output && b.output && a.event == b.event && a.session_id == b.session_id;
}

}  // namespace

std::string QueuedEvent::script() const { return output ? protocol::output_script(event, session_id, text) : text; }

// Escaped control bytes and the bytes above 0x7f make output about a tenth longer as a script.
std::size_t QueuedEvent::size() const { return output ? text.size() * 11 / 10 : text.size(); }

void EventQueue::push(QueuedEvent item) {
  const bool output = item.output;
  if (!events_.empty() && same_stream(events_.back(), item) &&
      events_.back().text.size() + item.text.size() <= limits_.max_output_event)
    events_.back().text += item.text;
  else
    events_.push_back(std::move(item));
  if (output) cut_waiting_flood(false);
}

void EventQueue::cut_waiting_flood(bool taking) {
  // The output of the session last queued, waiting as the last events of the queue.
  const std::string session_id = events_.back().session_id;
  const QueuedEvent& last = events_.back();
  std::size_t first = events_.size(), waiting = 0;
  while (first > 0 && same_stream(events_[first - 1], last)) {
    waiting += events_[first - 1].text.size();
    --first;
  }
  // Less than a head worth cutting is never cut.
  const std::size_t first_look = std::max(limits_.flood_check_step, limits_.page_keeps.min_cut);
  if (waiting < first_look) {
    looked_at_.erase(last.session_id);
    return;
  }
  // A look searches all that waits for its line ends and scans the head it would cut. Output that cannot be cut (it moves the cursor, or its
  // lines are long) may pile up to many megabytes: as it comes it is looked at again only after a
  // quarter more, and when the page takes some only while a look costs about a millisecond.
  if (taking && waiting > kLargestLookWhenTaking) return;
  const std::size_t growth = taking ? limits_.page_keeps.min_cut : std::max(limits_.flood_check_step, waiting / 4);
  const auto looked = looked_at_.find(last.session_id);
  if (looked != looked_at_.end() && waiting < looked->second + growth) return;
  // Found in place: the kept megabyte is neither copied nor split again, only searched for its
  // line ends; the head that goes is what is scanned. (This runs under the window's event lock,
  // on the reader's thread as output comes and on the window's as the page takes a batch.)
  std::vector<std::string_view> parts;
  parts.reserve(events_.size() - first);
  for (std::size_t i = first; i < events_.size(); ++i) parts.emplace_back(events_[i].text);
  auto cut = find_flood_cut(parts, limits_.page_keeps);
  if (!cut) {
    looked_at_[session_id] = waiting;
    return;
  }
  const auto from = events_.begin() + static_cast<std::ptrdiff_t>(first);
  QueuedEvent& kept = events_[first + cut->part];
  kept.text = std::move(cut->prefix) + kept.text.substr(cut->offset);
  events_.erase(from, from + static_cast<std::ptrdiff_t>(cut->part));
  std::size_t left = 0;
  for (std::size_t i = first; i < events_.size(); ++i) left += events_[i].text.size();
  observability::log::debug(kTarget, "Flood of output cut before sending",
                            {{"session_id", session_id}, {"from", static_cast<long>(waiting)},
                             {"to", static_cast<long>(left)}});
  looked_at_[session_id] = left;
  // The style put before the kept text may take its event past the size of one.
  if (events_[first].text.size() > limits_.max_output_event) {
    auto split = split_output(std::move(events_[first]));
    events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(first));
    events_.insert(events_.begin() + static_cast<std::ptrdiff_t>(first), std::make_move_iterator(split.begin()),
                   std::make_move_iterator(split.end()));
  }
}

std::vector<QueuedEvent> EventQueue::split_output(QueuedEvent item) const {
  std::vector<QueuedEvent> parts;
  if (!item.output || item.text.size() <= limits_.max_output_event) {
    parts.push_back(std::move(item));
    return parts;
  }
  for (std::size_t at = 0; at < item.text.size(); at += limits_.max_output_event)
    parts.push_back(QueuedEvent{true, item.event, item.session_id, item.text.substr(at, limits_.max_output_event)});
  return parts;
}

std::vector<QueuedEvent> EventQueue::take_batch(std::size_t max_bytes) {
  // Looked at once more before the page takes output, as soon as a head worth cutting may have
  // come since the last look: when a flood ends, the page then parses what it keeps, not up to a
  // step more.
  if (!events_.empty() && events_.back().output) cut_waiting_flood(true);
  std::size_t bytes = 0, n = 0;
  while (n < events_.size() && (n == 0 || bytes + events_[n].size() <= max_bytes)) bytes += events_[n++].size();
  // Output that does not fit whole fills the rest of the batch, the remainder waiting for the next
  // (after a cut, the kept output begins with the end of an event: a script would go nearly empty).
  if (n < events_.size() && events_[n].output && bytes + kLeastOutputFill <= max_bytes) {
    const std::size_t room = (max_bytes - bytes) * 10 / 11;  // the inverse of QueuedEvent::size
    if (room < events_[n].text.size()) {
      QueuedEvent part{true, events_[n].event, events_[n].session_id, events_[n].text.substr(0, room)};
      events_[n].text.erase(0, room);
      events_.insert(events_.begin() + static_cast<std::ptrdiff_t>(n), std::move(part));
      ++n;
    }
  }
  std::vector<QueuedEvent> batch(std::make_move_iterator(events_.begin()),
                                 std::make_move_iterator(events_.begin() + static_cast<std::ptrdiff_t>(n)));
  events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(n));
  return batch;
}

std::vector<QueuedEvent> EventQueue::take_all() {
  std::vector<QueuedEvent> all;
  all.swap(events_);
  return all;
}

void EventQueue::put_first(std::vector<QueuedEvent> first) {
  first.insert(first.end(), std::make_move_iterator(events_.begin()), std::make_move_iterator(events_.end()));
  events_ = std::move(first);
}

}  // namespace quorvel::platform::shell
