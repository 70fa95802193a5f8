# The engine's online tests drive the service stand-in.
target_link_libraries(test_engine PRIVATE zt_service_stand_in wire)
