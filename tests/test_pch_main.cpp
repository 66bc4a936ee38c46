// Carries the precompiled GoogleTest headers the test executables share; its tests are the others'.
