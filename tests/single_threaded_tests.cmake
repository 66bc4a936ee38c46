# Test executables the thread sanitizer build leaves out.
set(KV_SINGLE_THREADED_TESTS
  # They run on one thread and start no other program (found by recording which processes create
  # threads during a full test run): nothing in them can race.
  board_tests
  com_server_tests
  emulator_signal_tests
  host_protocol_tests
  model_table_tests
  processing_tests
  settings_tests
  stream_fuzz_corpus_tests
  ui_tests
  # They drive the Qt window (kvprops): Qt's libraries are not built for the thread checker, so its
  # reports inside them would be noise; the same device paths run under it through kvcap.
  page_tools_tests
  kvprops
  kv_kvprops
)
