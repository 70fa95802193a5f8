# The tests compare the program's cryptography with OpenSSL's libcrypto.
find_package(OpenSSL REQUIRED)
target_link_libraries(test_crypto PRIVATE OpenSSL::Crypto)
