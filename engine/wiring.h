// The engine's wiring: every hook the engine sets or exposes points at its
// owner once wire_engine_hooks has run. The program's start-up calls it
// once, before the link first opens, and so do the test programs and tools
// that start the engine.
#pragma once

void wire_engine_hooks();
