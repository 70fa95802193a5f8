# The plug-in tests run real REXX scripts through the launcher.
add_dependencies(test_plugins zeltrani-rx)
target_compile_definitions(test_plugins PRIVATE ZT_LAUNCHER="$<TARGET_FILE:zeltrani-rx>")
