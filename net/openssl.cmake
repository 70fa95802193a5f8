find_package(OpenSSL 3 REQUIRED)
target_link_libraries(net PUBLIC OpenSSL::SSL OpenSSL::Crypto)
