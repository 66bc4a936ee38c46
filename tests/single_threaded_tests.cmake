# Test executables that run on one thread and start no other program (found by recording which
# processes create threads during a full test run). Anything not listed here runs under TSan.
set(KV_SINGLE_THREADED_TESTS
  board_tests
  com_server_tests
  emulator_signal_tests
  model_table_tests
  processing_tests
  settings_tests
  stream_fuzz_corpus_tests
  ui_tests
)
