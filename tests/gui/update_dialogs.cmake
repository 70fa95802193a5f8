# The update and browser dialogs download from the HTTPS stand-in with the
# test certificate authority, and install zip packages written by Python
# (the zip helpers read their writer script from the updater's test data).
target_sources(test_gui PRIVATE ${CMAKE_SOURCE_DIR}/tests/net/peer.cpp
  ${CMAKE_SOURCE_DIR}/tests/plugins/update/zip_fixture.cpp)
set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/plugins/update/zip_fixture.cpp TARGET_DIRECTORY test_gui
  PROPERTIES COMPILE_OPTIONS "-UZT_TEST_DATA;-DZT_TEST_DATA=\"${CMAKE_SOURCE_DIR}/tests/plugins/data\"")
