/*
 * Connects the logging pipeline to the crash reporter and wraps its transactions in a guard. One
 * layer leaves a breadcrumb when a record's text looks like personal data; the other turns an
 * error into an event and a warning or info into a breadcrumb. Log spans become handles whose
 * lifetime times them. TxnGuard makes a transaction current on the calling thread and later puts
 * the earlier one back, so nested guards should end in reverse order on the thread that started
 * them.
 */
#include "observability/tracing_init.hpp"

namespace quorvel::observability::tracing_init {

std::once_flag SUBSCRIBER_INSTALLED;

namespace {

// Starts as an object so that an empty field list gives {} and not null; a repeated name keeps the
// last value.
nlohmann::json fields_json(const observability::log::Fields& fields) {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& f : fields) j[f.name] = f.value;
  return j;
}

bool is_program_target(std::string_view target) { return target.empty() || target.starts_with("quorvel"); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Layers

void ScrubVisitor::record(std::string_view text) {
  // found stays set once a text matches, so one visitor can cover a whole record.
  if (!found && observability::sentry::is_pii_shaped(text)) found = true;
}

void ScrubbingLayer::on_event(const observability::log::Record& record) {
  ScrubVisitor visitor;
  visitor.record(record.message);
  for (const auto& f : record.fields) visitor.record(f.value);
  if (!visitor.found) return;
  observability::sentry::Breadcrumb b;
  b.category = "tracing.scrubbed";
  b.message = "tracing event contained PII-shaped field; scrubbed downstream";
  b.level = observability::sentry::Level::Info;
  observability::sentry::add_breadcrumb(std::move(b));
}

void CrashReportLayer::on_event(const observability::log::Record& record) {
  switch (record.level) {
    case observability::log::Level::Error: {
      observability::sentry::Event e;
      e.level = observability::sentry::Level::Error;
      e.logger = std::string(record.target);
      e.exceptions.push_back({std::string(record.target), std::string(record.message), std::nullopt});
      e.extra = fields_json(record.fields);
      observability::sentry::capture_event(std::move(e));
      return;
    }
    case observability::log::Level::Warn:
    case observability::log::Level::Info: {
      observability::sentry::Breadcrumb b;
      b.category = std::string(record.target);
      b.message = std::string(record.message);
      b.level = record.level == observability::log::Level::Warn ? observability::sentry::Level::Warning : observability::sentry::Level::Info;
      b.data = fields_json(record.fields);
      observability::sentry::add_breadcrumb(std::move(b));
      return;
    }
    case observability::log::Level::Debug:
    case observability::log::Level::Trace:
      return;
  }
}

std::shared_ptr<void> CrashReportLayer::on_span_enter(const observability::log::SpanInfo& span) {
  // Levels grow with verbosity, so this turns away Debug and Trace. A null handle means the span
  // is not timed.
  if (span.level > observability::log::Level::Info || !is_program_target(span.target)) return nullptr;
  return observability::sentry::enter_span(span.name, span.name, fields_json(span.fields));
}

observability::log::Pipeline default_pipeline() {
  observability::log::Pipeline p;
  p.filter = observability::log::filter_from_env();
  p.colour = observability::log::colour_from_env();
  p.layers = {std::make_shared<ScrubbingLayer>(), std::make_shared<CrashReportLayer>()};
  return p;
}

// ---------------------------------------------------------------------------------------------
// Transactions

TxnGuard& TxnGuard::operator=(TxnGuard&& o) noexcept {
  if (this != &o) {
    // Ends the transaction held so far before its pointers are overwritten; otherwise it would be
    // dropped without being sent.
    finish();
    txn_ = std::move(o.txn_);
    previous_ = std::move(o.previous_);
  }
  return *this;
}

void TxnGuard::finish() {
  if (!txn_) return;
  observability::sentry::finish_transaction(txn_);
  // If another transaction has become current meanwhile, or this runs on a different thread, the
  // current one is left alone. Clearing txn_ afterwards makes a second call do nothing.
  if (observability::sentry::current_transaction() == txn_) observability::sentry::set_current_transaction(std::move(previous_));
  txn_.reset();
  previous_.reset();
}

TxnGuard start_transaction(std::string_view name, std::string_view op) {
  auto txn = observability::sentry::start_transaction(name, op, observability::sentry::Sampling::Always);
  auto previous = observability::sentry::set_current_transaction(txn);
  return TxnGuard(std::move(txn), std::move(previous));
}

}  // namespace quorvel::observability::tracing_init
