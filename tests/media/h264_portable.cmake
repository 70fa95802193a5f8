# The H.264 decoder built once more with its SSE2 code compiled out, and the
# H.264 tests run against it (as "Portable.*"): the portable code that
# machines without SSE2 take stays tested here, frame by frame against the
# same checksums.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  file(GLOB h264_portable_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/media/h264/*.cpp)
  add_library(h264_portable STATIC ${h264_portable_srcs})
  target_compile_definitions(h264_portable PUBLIC ZT_NO_SIMD)
  target_include_directories(h264_portable PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(h264_portable PUBLIC foundation)
  file(GLOB h264_portable_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/media/h264/*.cpp)
  add_executable(test_h264_portable ${h264_portable_tests})
  # The portable decoder comes first, so that the media library's own H.264
  # code is never linked in beside it.
  target_link_libraries(test_h264_portable PRIVATE h264_portable media zt_testkit GTest::gtest_main OpenSSL::Crypto)
  target_compile_options(test_h264_portable PRIVATE -Wno-missing-field-initializers)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(test_h264_portable PRIVATE -Wno-restrict)
  endif()
  target_compile_definitions(test_h264_portable PRIVATE
    ZT_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ZT_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/media/data")
  gtest_discover_tests(test_h264_portable TEST_PREFIX "Portable." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1;UBSAN_OPTIONS=print_stacktrace=1")
endif()
