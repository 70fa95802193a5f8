# The TrueType renderer's tests compare its glyphs with FreeType's.
find_package(Freetype REQUIRED)
target_link_libraries(test_gui PRIVATE Freetype::Freetype)
