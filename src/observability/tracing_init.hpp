#pragma once

// The logging pipeline that start-up installs (filter, scrubbing, crash reports, text lines) and
// performance transactions for the callers that time a piece of work ("app.startup",
// "repo.open", "stage.spawn:...").

#include <memory>
#include <mutex>
#include <string_view>

#include "observability/log.hpp"
#include "observability/sentry.hpp"

namespace quorvel::observability::tracing_init {

// Makes the logging pipeline's installation happen at most once per process.
extern std::once_flag SUBSCRIBER_INSTALLED;

// Holds one performance transaction; finishing it, or dropping the guard, ends and sends it.
class TxnGuard {
 public:
  TxnGuard() = default;
  explicit TxnGuard(std::shared_ptr<observability::sentry::Transaction> txn, std::shared_ptr<observability::sentry::Transaction> previous = {})
      : txn_(std::move(txn)), previous_(std::move(previous)) {}
  ~TxnGuard() { finish(); }
  TxnGuard(TxnGuard&& o) noexcept : txn_(std::move(o.txn_)), previous_(std::move(o.previous_)) {}
  TxnGuard& operator=(TxnGuard&& o) noexcept;
  TxnGuard(const TxnGuard&) = delete;
  TxnGuard& operator=(const TxnGuard&) = delete;

  void finish();
  bool active() const { return txn_ != nullptr; }

 private:
  std::shared_ptr<observability::sentry::Transaction> txn_;
  std::shared_ptr<observability::sentry::Transaction> previous_;
};

// Starts an always-sampled transaction and makes it this thread's current span.
TxnGuard start_transaction(std::string_view name, std::string_view op);

// Adds the "tracing.scrubbed" breadcrumb when a record carries a PII-shaped field. The record
// itself goes on unchanged.
class ScrubbingLayer : public observability::log::Layer {
 public:
  void on_event(const observability::log::Record& record) override;
};

// Tests the message and each field of a record against the scrub rule.
struct ScrubVisitor {
  bool found = false;
  void record(std::string_view text);
};

// Errors become exception events, warnings and infos breadcrumbs; program spans of level info
// or above become performance spans.
class CrashReportLayer : public observability::log::Layer {
 public:
  void on_event(const observability::log::Record& record) override;
  std::shared_ptr<void> on_span_enter(const observability::log::SpanInfo& span) override;
};

// The pipeline start-up installs: QUORVEL_LOG filter, scrubbing, crash reports, text lines.
observability::log::Pipeline default_pipeline();

}  // namespace quorvel::observability::tracing_init
