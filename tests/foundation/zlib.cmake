find_package(ZLIB REQUIRED)
target_link_libraries(test_foundation PRIVATE ZLIB::ZLIB)
