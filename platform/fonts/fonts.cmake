# Bitmap fonts are read through zlib (most are gzip-compressed).
find_package(ZLIB REQUIRED)
target_link_libraries(platform PRIVATE ZLIB::ZLIB)
