# Unity build of the core library and the test program: their files are compiled eight to a
# translation unit. Each file parsed the same library headers (the standard library, JSON, the test
# framework) and compiled its own copy of every template and inline function it used; eight at once
# do that work once. Measured on this project's sanitized test build: about a third of the compile
# time of the same files one by one.
#
# `make test` turns it on: a build from a clean checkout (what CI pays) is what it speeds up. Off
# for a plain configure: when one file of a batch changes the whole batch is recompiled, and
# batches name their files by absolute path, so checkouts no longer share cached objects. A batch
# also puts the private helpers of eight files into one translation unit: two files of one
# namespace that define the same helper collide, so such a helper lives in one place.
option(QUORVEL_UNITY "Compile the core library's and the tests' files several to a translation unit" OFF)

if(QUORVEL_UNITY)
  set_target_properties(quorvel_core PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # A type in one file's unnamed namespace used by a class of another file of the batch is not a
  # fault here (each file is its own translation unit outside this build); the compiler would warn.
  target_compile_options(quorvel_core PRIVATE -Wno-subobject-linkage)
  # Compiled on their own: the file that compiles the JSON instantiations must see the library
  # before their extern declarations, and the generated files are data. A file added since the
  # batches were last checked for clashing private names is also compiled alone, so the others'
  # batches stay as they were checked.
  set_source_files_properties(
    src/util/json_instances.cpp
    src/agents/screen_grid.cpp
    src/workflow/change_stats.cpp
    ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp
    ${CMAKE_BINARY_DIR}/generated/agent_prompts.cpp
    ${CMAKE_BINARY_DIR}/generated/mcp_tool_catalogue.cpp
    TARGET_DIRECTORY quorvel_core
    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endif()

# The test program likewise: its files parse the test framework and the JSON library again each.
# A test file's private helpers share one unnamed namespace with the other files of its batch, so
# two files of a batch must not define one name (a table's `Case`, an `at` helper) or open a whole
# namespace for the file (`using namespace` at file scope); the files below do, and are compiled
# alone. A new test file that collides shows as a compile error in this build only: give its helper
# another name, or add the file here.
if(QUORVEL_UNITY AND TARGET quorvel_tests)
  set_target_properties(quorvel_tests PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # A test file included into a batch counts as a header to the compiler, which then warns that
  # each TEST_F class derives from a fixture in the unnamed namespace; compiled alone it does not.
  target_compile_options(quorvel_tests PRIVATE -Wno-subobject-linkage)
  set_source_files_properties(
    tests/agents/screen_grid_test.cpp
    tests/app/observability_start_test.cpp
    tests/identity/resolve_test.cpp
    tests/mcp/server_test.cpp
    tests/mcp/taskmd_validator/review_payload_test.cpp
    tests/mcp/taskmd_validator/stage_content_test.cpp
    tests/presence/heartbeat_test.cpp
    tests/project/project_sync_test.cpp
    tests/sync/artifact_commit_test.cpp
    tests/sync/artifact_crash_test.cpp
    tests/sync/orchestrator_loop_test.cpp
    tests/sync/orchestrator_runner_test.cpp
    tests/sync/pull_push_test.cpp
    tests/sync/readiness_test.cpp
    tests/sync/requests_test.cpp
    tests/sync/state_test.cpp
    tests/sync/stragglers_test.cpp
    tests/tasks/state_json_reader_test.cpp
    tests/util/atomic_write_test.cpp
    tests/util/time_test.cpp
    tests/util/ulid_test.cpp
    tests/util/utf8_test.cpp
    tests/util/yaml_reader_test.cpp
    tests/workflow/change_stats_test.cpp
    tests/workflow/closed_task_test.cpp
    TARGET_DIRECTORY quorvel_tests
    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endif()
