# Every test program must pass in any order and repeated, not only in file order: each runs
# again shuffled (a fixed seed, so a failure can be replayed) and several times over in one
# process, which catches state one test leaves behind for the next run of itself. Natively only;
# under Wine one ordered run each is enough. The soak, long already, runs twice and keeps its
# label, so that `ctest -LE soak` leaves it out.
if(NOT CMAKE_CROSSCOMPILING)
  # A device record is printed only on the first call in the process, which one run alone sees.
  set(ORVANE_ONCE_PER_PROCESS_sdk --gtest_filter=-MonitorTest.NetcardsShapeTheListOnceFound)
  foreach(dir ${ORVANE_TEST_DIRS} capi)
    if(NOT TARGET orvane_${dir}_tests)
      continue()
    endif()
    set(repeat 3)
    set(labels shuffled)
    if(dir IN_LIST ORVANE_SLOW_TEST_DIRS)
      # Under a sanitizer it has the long entry below instead.
      if(ORVANE_SANITIZE)
        continue()
      endif()
      set(repeat 2)
      set(labels shuffled ${dir})
    endif()
    add_test(NAME ${dir}_shuffled COMMAND orvane_${dir}_tests --gtest_brief=1 --gtest_shuffle
      --gtest_random_seed=14 --gtest_repeat=${repeat} ${ORVANE_ONCE_PER_PROCESS_${dir}})
    set_tests_properties(${dir}_shuffled PROPERTIES TIMEOUT 600 LABELS "${labels}"
      ENVIRONMENT "ORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR};ORVANE_BINARY_DIR=${CMAKE_BINARY_DIR}")
  endforeach()
endif()

# The soaks of SDK objects sharing the service and of TLS sessions closed in every state run
# 60 s under ThreadSanitizer, each in an entry of its own beside the brief run every preset
# makes of it.
if(TARGET orvane_soak_tests AND ORVANE_SANITIZE STREQUAL "thread")
  foreach(soak sdk_service:SdkServiceSoak tls_session_close:TlsSessionCloseSoak)
    string(REPLACE ":" ";" soak "${soak}")
    list(GET soak 0 name)
    list(GET soak 1 suite)
    add_test(NAME soak_${name}_60s COMMAND orvane_soak_tests --gtest_brief=1
      --gtest_filter=${suite}.*)
    set_tests_properties(soak_${name}_60s PROPERTIES TIMEOUT 600 LABELS soak
      ENVIRONMENT "ORVANE_SOAK_SECONDS=60;ORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR};ORVANE_BINARY_DIR=${CMAKE_BINARY_DIR}")
  endforeach()
endif()
