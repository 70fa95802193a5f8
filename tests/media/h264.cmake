find_package(OpenSSL REQUIRED)
target_link_libraries(test_media PRIVATE OpenSSL::Crypto)
