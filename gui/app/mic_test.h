// The microphone test of the settings: what the recorder heard is played back
// louder, its level, rate and clipping go into mic_msg, and the voice encoder
// is checked with a tone it must give back.
#pragma once

// Called once the test's recording has stopped: takes the samples, plays them
// back, fills mic_msg and clears mic_test.
void mic_test_result();
