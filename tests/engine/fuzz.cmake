# The fuzz corpus of the key answers is replayed by the engine's tests.
target_sources(test_engine PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/key_answer_fuzz.cpp)
set_source_files_properties(${CMAKE_SOURCE_DIR}/fuzz/key_answer_fuzz.cpp PROPERTIES COMPILE_DEFINITIONS ZT_FUZZ_REPLAY)
target_compile_definitions(test_engine PRIVATE ZT_FUZZ_DIR="${CMAKE_SOURCE_DIR}/fuzz")
