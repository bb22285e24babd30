#pragma once

// Pseudo-terminals: open a pair of a given size, start a program on the subordinate side as the
// leader of a new session (the terminal becomes its controlling terminal, its pid the process
// group id), read and write the master side, resize it. The parent closes its copy of the
// subordinate side once the child has it, so the master reads end of output when the child and
// every process that inherited the terminal have let go of it.
//
//   auto pair = platform::PtyPair::open({24, 80});
//   auto child = pair->spawn(spec);            // std::shared_ptr<ChildProcess>
//   auto reader = pair->clone_reader();        // for the reader thread
//   auto writer = pair->take_writer();         // keystrokes
//   auto master = pair->master();              // resizing

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/child_process.hpp"
#include "platform/process.hpp"
#include "util/result.hpp"

namespace quorvel::platform {

struct TerminalSize {
  std::uint16_t rows = 24;
  std::uint16_t cols = 80;
};

namespace detail {
struct PtyFd;  // an open descriptor of the master side, closed with its last owner
}

// Reading end of the master side (its own descriptor).
class PtyReader {
 public:
  PtyReader() = default;
  // Reads at most `buffer.size()` bytes, blocking until some arrive. 0 at the end of output
  // (every holder of the subordinate side has closed it). Errors: the system's text.
  Result<std::size_t> read(std::span<char> buffer);

 private:
  friend class PtyPair;
  std::shared_ptr<detail::PtyFd> fd_;
};

// Writing end of the master side: what is written arrives as the terminal's input.
class PtyWriter {
 public:
  PtyWriter() = default;
  // Writes every byte (retrying short writes). Errors: the system's text.
  Status write_all(std::string_view bytes);
  // Writes are not buffered here; kept so callers can state where their input is complete.
  Status flush();

 private:
  friend class PtyPair;
  std::shared_ptr<detail::PtyFd> fd_;
};

// The master side as a terminal: its size.
class PtyMaster {
 public:
  PtyMaster() = default;
  // Sets rows and columns (pixel sizes 0); the foreground process group gets SIGWINCH.
  Status resize(TerminalSize size);
  // The current size (for tests and diagnostics).
  Result<TerminalSize> size() const;

 private:
  friend class PtyPair;
  std::shared_ptr<detail::PtyFd> fd_;
};

class PtyPair {
 public:
  // Opens a master and its subordinate side with the given size. Errors: the system's text.
  static Result<PtyPair> open(TerminalSize size);

  PtyPair(PtyPair&&) noexcept;
  PtyPair& operator=(PtyPair&&) noexcept;
  ~PtyPair();

  // Starts `spec` on the subordinate side (`spec.new_process_group` is implied) and closes this
  // side's copy of the subordinate terminal. One spawn per pair. Errors: the system's text.
  Result<std::shared_ptr<ChildProcess>> spawn(const ProcessSpec& spec);

  Result<PtyReader> clone_reader();
  Result<PtyWriter> take_writer();
  PtyMaster master();

 private:
  PtyPair() = default;
  std::shared_ptr<detail::PtyFd> master_;
  int subordinate_ = -1;
  std::string subordinate_path_;
};

}  // namespace quorvel::platform
