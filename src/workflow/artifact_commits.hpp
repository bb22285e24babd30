#pragma once

#include <filesystem>
#include <string_view>

namespace quorvel::workflow {

// Commits `.quorvel/tasks/<id>/` at once as "chore(<id>): commit task metadata", leaving other
// staged changes staged and out of the commit. Reports nothing: a failure leaves the files for
// the next background sync.
void commit_task_artifacts(const std::filesystem::path& repo, std::string_view task_id);

}  // namespace quorvel::workflow
