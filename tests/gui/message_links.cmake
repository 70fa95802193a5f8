# The message link finder's fuzz target is replayed over its corpus here,
# under its own entry name so that other fuzz targets can join this program.
target_sources(test_gui PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/message_links.cpp)
set_source_files_properties(${CMAKE_SOURCE_DIR}/fuzz/message_links.cpp PROPERTIES
  COMPILE_DEFINITIONS ZT_FUZZ_ENTRY=message_links_fuzz)
target_compile_definitions(test_gui PRIVATE ZT_LINKS_CORPUS="${CMAKE_SOURCE_DIR}/fuzz/corpus/message_links")
