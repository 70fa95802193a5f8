# The updater's tests talk to the HTTPS stand-in through the transport tests'
# driver, and check CRC-32 against zlib's.
find_package(ZLIB REQUIRED)
target_sources(test_plugins PRIVATE ${CMAKE_SOURCE_DIR}/tests/net/peer.cpp)
target_include_directories(test_plugins PRIVATE ${CMAKE_SOURCE_DIR}/tests/net)
target_link_libraries(test_plugins PRIVATE ZLIB::ZLIB)
