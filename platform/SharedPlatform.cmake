# The whole platform as one shared library, as the kernel is one image: the process that hosts the
# driver module links it, and the module's platform calls resolve to this one copy.
add_library(kv_platform SHARED
  $<TARGET_OBJECTS:kv_platform_kernel>
  $<TARGET_OBJECTS:kv_platform_registry>
  $<TARGET_OBJECTS:kv_platform_ks>
  $<TARGET_OBJECTS:kv_platform_ipc>
  $<TARGET_OBJECTS:kv_platform_usb>
  $<TARGET_OBJECTS:kv_platform_com>
  $<TARGET_OBJECTS:kv_platform_ui>
  $<TARGET_OBJECTS:kv_platform_files>)
target_include_directories(kv_platform PUBLIC ${PROJECT_SOURCE_DIR})
# The emulated device sits behind the USB stack like hardware; it is part of this image so that one
# copy of it serves the host process.
target_link_libraries(kv_platform PUBLIC Threads::Threads ${CMAKE_DL_LIBS} PRIVATE $<LINK_LIBRARY:WHOLE_ARCHIVE,kv_emulator>)
