find_package(OpenSSL REQUIRED)
target_link_libraries(test_media PRIVATE OpenSSL::Crypto)
target_compile_options(test_media PRIVATE -Wno-missing-field-initializers)
