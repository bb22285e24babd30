#include "memory/injection.hpp"

namespace quorvel::memory {

Result<std::optional<std::string>> read_for_injection(const std::filesystem::path& repo, std::string_view task_id,
                                                      std::string_view stage,
                                                      const std::vector<MemoryFileLabel>& files) {
  (void)repo;
  (void)task_id;
  (void)stage;
  (void)files;
  return std::optional<std::string>{};
}

}  // namespace quorvel::memory
