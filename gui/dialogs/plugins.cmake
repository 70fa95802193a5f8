# The settings dialog scans and switches the plug-ins, and the text-input
# dialog answers ARexx questions through the port.
target_link_libraries(gui PUBLIC plugins)
