find_package(ZLIB REQUIRED)
target_link_libraries(bench_foundation PRIVATE ZLIB::ZLIB)
