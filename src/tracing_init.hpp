#pragma once

// Start-up of observability: the crash-report client, the logging pipeline (installed once per
// process) and the crash-report user; plus performance transactions for the callers that time
// a piece of work ("app.startup", "repo.open", "stage.spawn:...").

#include <memory>
#include <mutex>
#include <string_view>

#include "log.hpp"
#include "sentry.hpp"

namespace quorvel::tracing_init {

// Makes the logging pipeline's installation happen at most once per process.
extern std::once_flag SUBSCRIBER_INSTALLED;

// Starts the crash-report client, installs logging once and sets the crash-report user from the
// cached builder identity (else a user with only the hashed device id). Keep the returned guard
// for the life of the process: dropping it flushes pending reports and stops the client.
sentry::ClientGuard init_observability();

// Holds one performance transaction; finishing it, or dropping the guard, ends and sends it.
class TxnGuard {
 public:
  TxnGuard() = default;
  explicit TxnGuard(std::shared_ptr<sentry::Transaction> txn, std::shared_ptr<sentry::Transaction> previous = {})
      : txn_(std::move(txn)), previous_(std::move(previous)) {}
  ~TxnGuard() { finish(); }
  TxnGuard(TxnGuard&& o) noexcept : txn_(std::move(o.txn_)), previous_(std::move(o.previous_)) {}
  TxnGuard& operator=(TxnGuard&& o) noexcept;
  TxnGuard(const TxnGuard&) = delete;
  TxnGuard& operator=(const TxnGuard&) = delete;

  void finish();
  bool active() const { return txn_ != nullptr; }

 private:
  std::shared_ptr<sentry::Transaction> txn_;
  std::shared_ptr<sentry::Transaction> previous_;
};

// Starts an always-sampled transaction and makes it this thread's current span.
TxnGuard start_transaction(std::string_view name, std::string_view op);

// Adds the "tracing.scrubbed" breadcrumb when a record carries a PII-shaped field. The record
// itself goes on unchanged.
class ScrubbingLayer : public log::Layer {
 public:
  void on_event(const log::Record& record) override;
};

// Tests the message and each field of a record against the scrub rule.
struct ScrubVisitor {
  bool found = false;
  void record(std::string_view text);
};

// Errors become exception events, warnings and infos breadcrumbs; program spans of level info
// or above become performance spans.
class CrashReportLayer : public log::Layer {
 public:
  void on_event(const log::Record& record) override;
  std::shared_ptr<void> on_span_enter(const log::SpanInfo& span) override;
};

// The pipeline start-up installs: QUORVEL_LOG filter, scrubbing, crash reports, text lines.
log::Pipeline default_pipeline();

}  // namespace quorvel::tracing_init
