# OpenSSL's libcrypto is the reference the figures are compared with.
find_package(OpenSSL REQUIRED)
target_link_libraries(bench_crypto PRIVATE OpenSSL::Crypto)
