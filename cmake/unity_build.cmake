# Unity build of the core library: its files are compiled eight to a translation unit. Each file
# parsed the same library headers (the standard library, JSON) and compiled its own copy of every
# template and inline function it used; eight at once do that work once. Measured on this project's
# sanitized test build: about a third of the compile time of the same files one by one.
#
# Off by default. With a compiler cache it costs more than it saves: a batch is recompiled whenever
# one of its eight files changes, and batches name their files by absolute path, so checkouts no
# longer share cached objects. A batch also puts the private helpers of eight files into one
# translation unit: two files of one namespace that define the same helper collide, so such a
# helper lives in one place.
option(QUORVEL_UNITY "Compile the core library's files several to a translation unit" OFF)

if(QUORVEL_UNITY)
  set_target_properties(quorvel_core PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # Compiled on their own: the file that compiles the JSON instantiations must see the library
  # before their extern declarations, and the generated files are data.
  set_source_files_properties(
    src/util/json_instances.cpp
    ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp
    ${CMAKE_BINARY_DIR}/generated/agent_prompts.cpp
    ${CMAKE_BINARY_DIR}/generated/mcp_tool_catalogue.cpp
    TARGET_DIRECTORY quorvel_core
    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endif()
