# The player answers through the engine's reply queue and the engine's
# dispatcher and tick drive the player: the two libraries use each other.
target_link_libraries(media PUBLIC engine)
target_link_libraries(engine PUBLIC media)
