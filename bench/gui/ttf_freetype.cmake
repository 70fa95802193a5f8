# The TrueType benchmark measures FreeType beside the GUI's own renderer.
find_package(Freetype REQUIRED)
target_link_libraries(bench_gui PRIVATE Freetype::Freetype)
