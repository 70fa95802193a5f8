# The plug-in tests run with the GUI's texts and charset settings, which the
# program's start-up hands to the plug-ins.
target_link_libraries(test_plugins PRIVATE gui)
# The hooks the program's start-up hands the plug-ins (their texts and charset).
target_sources(test_plugins PRIVATE ${CMAKE_SOURCE_DIR}/tests/gui/program_hooks.cpp)
