# The fuzz corpora of the key answers and of history chunks are replayed by
# the engine's tests.
foreach(target key_answer_fuzz history_chunk_fuzz)
  target_sources(test_engine PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/${target}.cpp)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/fuzz/${target}.cpp PROPERTIES COMPILE_DEFINITIONS ZT_FUZZ_REPLAY)
endforeach()
target_compile_definitions(test_engine PRIVATE ZT_FUZZ_DIR="${CMAKE_SOURCE_DIR}/fuzz")
