# The launcher zeltrani-rx (the RX command of this system) is its own program,
# built beside zeltrani: it embeds the Regina REXX interpreter.
get_target_property(plugin_sources plugins SOURCES)
list(FILTER plugin_sources EXCLUDE REGEX "/launcher/")
set_target_properties(plugins PROPERTIES SOURCES "${plugin_sources}")
find_library(REGINA_LIBRARY regina REQUIRED)
find_path(REGINA_INCLUDE rexxsaa.h REQUIRED)
add_executable(zeltrani-rx ${CMAKE_CURRENT_SOURCE_DIR}/launcher/launcher.cpp)
set_target_properties(zeltrani-rx PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_include_directories(zeltrani-rx PRIVATE ${CMAKE_SOURCE_DIR} ${REGINA_INCLUDE})
target_link_libraries(zeltrani-rx PRIVATE plugins foundation platform ${REGINA_LIBRARY})
