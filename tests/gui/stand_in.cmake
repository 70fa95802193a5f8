# The groups road test runs the program against the service stand-in.
target_link_libraries(test_gui PRIVATE zt_service_stand_in)
