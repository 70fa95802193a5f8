# The reference figures of the picture benchmarks come from libjpeg-turbo.
find_package(JPEG REQUIRED)
target_link_libraries(bench_media PRIVATE JPEG::JPEG)
