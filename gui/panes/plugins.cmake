# The rail and the panel read the plug-in table.
target_link_libraries(gui PUBLIC plugins)
