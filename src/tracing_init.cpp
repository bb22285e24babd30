/*
 * Connects the logging pipeline to crash reporting and manages the current performance
 * transaction. `init_observability` starts the client, installs the pipeline from
 * `default_pipeline` once and then sets the user. From then on the layers receive each record: one
 * notes personal-looking text, the other turns records into events or breadcrumbs by level.
 * Transactions are separate from this: a `TxnGuard` remembers the one it displaced and puts it
 * back on finishing.
 */
#include "tracing_init.hpp"

#include "identity/identity.hpp"

namespace quorvel::tracing_init {

std::once_flag SUBSCRIBER_INSTALLED;

namespace {

nlohmann::json fields_json(const log::Fields& fields) {
  nlohmann::json j = nlohmann::json::object();
  // When two fields share a name, the later value replaces the earlier one.
  for (const auto& f : fields) j[f.name] = f.value;
  return j;
}

// A record without a target counts as the program's own.
bool is_program_target(std::string_view target) { return target.empty() || target.starts_with("quorvel"); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Layers

void ScrubVisitor::record(std::string_view text) {
  // `found` is never reset, so one visitor serves one record, and texts after the first match are
  // not tested.
  if (!found && sentry::is_pii_shaped(text)) found = true;
}

void ScrubbingLayer::on_event(const log::Record& record) {
  ScrubVisitor visitor;
  visitor.record(record.message);
  for (const auto& f : record.fields) visitor.record(f.value);
  if (!visitor.found) return;
  // The breadcrumb holds fixed text only, so the matched value is not repeated in it.
  sentry::Breadcrumb b;
  b.category = "tracing.scrubbed";
  b.message = "tracing event contained PII-shaped field; scrubbed downstream";
  b.level = sentry::Level::Info;
  sentry::add_breadcrumb(std::move(b));
}

void CrashReportLayer::on_event(const log::Record& record) {
  switch (record.level) {
    case log::Level::Error: {
      sentry::Event e;
      e.level = sentry::Level::Error;
      e.logger = std::string(record.target);
      e.exceptions.push_back({std::string(record.target), std::string(record.message), std::nullopt});
      e.extra = fields_json(record.fields);
      sentry::capture_event(std::move(e));
      return;
    }
    case log::Level::Warn:
    case log::Level::Info: {
      sentry::Breadcrumb b;
      b.category = std::string(record.target);
      b.message = std::string(record.message);
      b.level = record.level == log::Level::Warn ? sentry::Level::Warning : sentry::Level::Info;
      b.data = fields_json(record.fields);
      sentry::add_breadcrumb(std::move(b));
      return;
    }
    case log::Level::Debug:
    case log::Level::Trace:
      return;
  }
}

std::shared_ptr<void> CrashReportLayer::on_span_enter(const log::SpanInfo& span) {
  // Levels grow towards more detail, so "greater than Info" drops Debug and Trace spans. Null
  // means no performance span is opened.
  if (span.level > log::Level::Info || !is_program_target(span.target)) return nullptr;
  return sentry::enter_span(span.name, span.name, fields_json(span.fields));
}

log::Pipeline default_pipeline() {
  log::Pipeline p;
  p.filter = log::filter_from_env();
  p.colour = log::colour_from_env();
  p.layers = {std::make_shared<ScrubbingLayer>(), std::make_shared<CrashReportLayer>()};
  return p;
}

// ---------------------------------------------------------------------------------------------
// Start-up

sentry::ClientGuard init_observability() {
  sentry::refresh_home_marker();
  sentry::ClientGuard guard = sentry::init(sentry::build_client_options());

  // A second call of `init_observability` starts the client and sets the user again, but skips
  // this block.
  std::call_once(SUBSCRIBER_INSTALLED, [] {
    // Another pipeline already installed is not a failure worth reporting.
    (void)log::install(std::make_shared<const log::Pipeline>(default_pipeline()));
  });

  std::optional<sentry::User> user;
  if (auto path = identity::default_identity_path()) {
    if (auto cached = identity::read_cached_identity(*path)) user = sentry::sentry_user_from_identity(*cached);
  }
  // Reached when there is no identity path or no readable cached identity, so a user is set in
  // either case.
  if (!user) user = sentry::User{sentry::hashed_device_id(), std::nullopt, std::nullopt};
  sentry::set_user(std::move(user));
  return guard;
}

// ---------------------------------------------------------------------------------------------
// Transactions

TxnGuard& TxnGuard::operator=(TxnGuard&& o) noexcept {
  if (this != &o) {
    // Finishes the transaction held so far; overwriting the pointer alone would drop it without
    // ending it. The moved-from guard is left empty, so its destructor does nothing.
    finish();
    txn_ = std::move(o.txn_);
    previous_ = std::move(o.previous_);
  }
  return *this;
}

void TxnGuard::finish() {
  if (!txn_) return;
  sentry::finish_transaction(txn_);
  // The earlier transaction is restored only if this one is still current. If another was started
  // later and is still running, it stays in place.
  if (sentry::current_transaction() == txn_) sentry::set_current_transaction(std::move(previous_));
  txn_.reset();
  previous_.reset();
}

TxnGuard start_transaction(std::string_view name, std::string_view op) {
  auto txn = sentry::start_transaction(name, op, sentry::Sampling::Always);
  auto previous = sentry::set_current_transaction(txn);
  return TxnGuard(std::move(txn), std::move(previous));
}

}  // namespace quorvel::tracing_init
