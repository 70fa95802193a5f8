# The connection tests drive the service stand-in and build stanzas.
target_link_libraries(test_net PRIVATE zt_service_stand_in wire)
