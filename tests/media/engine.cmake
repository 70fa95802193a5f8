# The player's tests drive it through the engine's commands and read its
# lines from the engine's reply queue.
target_link_libraries(test_media PRIVATE engine)
