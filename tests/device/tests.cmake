# Checks for the device: the cross build's code and C library calls, and the device check
# through the stand-in adb.

if(CMAKE_CROSSCOMPILING)
  # What the emulator runs is the device's kind of code, not a host build by mistake.
  add_test(NAME arm.executables_are_armv7_eabi5
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/check_arm_elf.py
      $<TARGET_FILE:test_fbshot> $<TARGET_FILE:test_fbshot_no_thread> $<TARGET_FILE:unit_tests>
      $<TARGET_FILE:console_output_tests>)
  set_tests_properties(arm.executables_are_armv7_eabi5 PROPERTIES LABELS device TIMEOUT 60)
endif()

# The device check (scripts/device-check.sh) through the stand-in adb (device/adb), whose device
# runs this build's program here, through the emulator in a cross build: green on the program,
# red on a wrong one and on a capture that hangs or crashes, status 2 without adb, a device or
# the push. Not in the sanitizer and coverage builds: the script is the same there. Skipped,
# saying why, where mksh (the device's shell) is not installed.
if(NOT FBSHOT_SANITIZE AND NOT FBSHOT_COVERAGE)
  math(EXPR timeout "120 * ${slowdown}")
  add_test(NAME device.check_script
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/device/test_device_check.py
      $<TARGET_FILE:test_fbshot> ${CMAKE_CROSSCOMPILING_EMULATOR})
  set(device_tests device.check_script)
  # The script under harm, through the stand-in wrapped: a removal that fails, a Ctrl-C at each
  # step, adb commands that hang, a program that ends before its signal, a terminal that
  # closes, a stdout that cannot be written. Its CPU seconds of adb runs would push the host
  # workflow past its 20 s: the clang and arm workflows run it.
  option(FBSHOT_DEVICE_FAULTS "Run the device check's fault tests" OFF)
  if(FBSHOT_DEVICE_FAULTS)
    add_test(NAME device.check_faults
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/device/test_device_check_faults.py
        $<TARGET_FILE:test_fbshot> ${CMAKE_CROSSCOMPILING_EMULATOR})
    list(APPEND device_tests device.check_faults)
  endif()
  # They run for seconds and take none of the slots: they start early (COST), beside the
  # tests that wait most.
  set_tests_properties(${device_tests} PROPERTIES LABELS device
    TIMEOUT ${timeout} COST 800 ENVIRONMENT "FBSHOT_TEST_SLOWDOWN=${slowdown}"
    SKIP_RETURN_CODE 77)
endif()

# The device's C library at API level 17: the program's own objects may leave undefined only
# what it had then, or what the platform's libraries and the compiler's runtime provide; and
# the gate refuses an object that calls getline and ppoll.
if(CMAKE_CROSSCOMPILING AND FBSHOT_PLATFORM STREQUAL "stand-ins")
  set(api17_gate ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/device/check_api17_libc.py
    ${CMAKE_NM} ${CMAKE_CURRENT_SOURCE_DIR}/device/android-api17-arm-symbols.txt
    $<TARGET_FILE:fbshot_stand_ins>)
  add_test(NAME api17.program_calls_only_api17_libc
    COMMAND ${api17_gate} $<TARGET_OBJECTS:fbshot_console> $<TARGET_OBJECTS:test_fbshot>)
  add_library(newer_libc_calls OBJECT device/newer_libc_calls.cpp)
  add_test(NAME api17.gate_refuses_getline_and_ppoll
    COMMAND ${api17_gate} $<TARGET_OBJECTS:newer_libc_calls>)
  set_tests_properties(api17.program_calls_only_api17_libc api17.gate_refuses_getline_and_ppoll
    PROPERTIES LABELS device TIMEOUT 60)
  # Passes only on the gate's own verdict naming both calls, not on any failure of the gate.
  set_tests_properties(api17.gate_refuses_getline_and_ppoll PROPERTIES
    PASS_REGULAR_EXPRESSION "[0-9]+ undefined symbols in 1 objects, 2 not available at API 17: __getdelim ppoll")
endif()
