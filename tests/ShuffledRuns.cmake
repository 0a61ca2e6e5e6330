# Every test program must pass in any order and repeated, not only in file order: the MCU,
# service and SDK programs run again shuffled (a fixed seed, so a failure can be replayed) and
# three times over. Natively only; under Wine one ordered run each is enough.
if(NOT CMAKE_CROSSCOMPILING)
  # A device record is printed only on the first call in the process, which one run alone sees.
  set(ORVANE_ONCE_PER_PROCESS_sdk --gtest_filter=-MonitorTest.NetcardsShapeTheListOnceFound)
  foreach(dir mcu service sdk)
    if(TARGET orvane_${dir}_tests)
      add_test(NAME ${dir}_shuffled COMMAND orvane_${dir}_tests --gtest_brief=1 --gtest_shuffle
        --gtest_random_seed=14 --gtest_repeat=3 ${ORVANE_ONCE_PER_PROCESS_${dir}})
      set_tests_properties(${dir}_shuffled PROPERTIES TIMEOUT 600 LABELS shuffled
        ENVIRONMENT "ORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR};ORVANE_BINARY_DIR=${CMAKE_BINARY_DIR}")
    endif()
  endforeach()
endif()

# The soak of SDK objects sharing the service runs 60 s under ThreadSanitizer, in an entry of
# its own beside the brief run every preset makes of it.
if(TARGET orvane_soak_tests AND ORVANE_SANITIZE STREQUAL "thread")
  add_test(NAME soak_sdk_service_60s COMMAND orvane_soak_tests --gtest_brief=1
    --gtest_filter=SdkServiceSoak.*)
  set_tests_properties(soak_sdk_service_60s PROPERTIES TIMEOUT 600 LABELS soak
    ENVIRONMENT "ORVANE_SOAK_SECONDS=60;ORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR};ORVANE_BINARY_DIR=${CMAKE_BINARY_DIR}")
endif()
