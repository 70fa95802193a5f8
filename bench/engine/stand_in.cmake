# The incoming-message benchmark drives the stand-in of the service that the
# tests use.
if(NOT TARGET zt_service_stand_in)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/peers ${CMAKE_BINARY_DIR}/bench_peers)
endif()
target_link_libraries(bench_engine PRIVATE zt_service_stand_in)
