# The plug-in tests run with the GUI's texts and charset settings, which the
# program's start-up hands to the plug-ins.
target_link_libraries(test_plugins PRIVATE gui)
