# The plug-in tests run real REXX scripts through the launcher, and replay the
# fuzz corpus of the port's command lines (its entry renamed, since the test
# program holds another fuzz target).
add_dependencies(test_plugins zeltrani-rx)
target_compile_definitions(test_plugins PRIVATE ZT_LAUNCHER="$<TARGET_FILE:zeltrani-rx>")
target_sources(test_plugins PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/rexx_command.cpp)
set_source_files_properties(${CMAKE_SOURCE_DIR}/fuzz/rexx_command.cpp TARGET_DIRECTORY test_plugins
  PROPERTIES COMPILE_DEFINITIONS "LLVMFuzzerTestOneInput=rexx_command_fuzz_input")
