# Entries of the Windows test programs that need more than the program under Wine.
# The TLS tests again with the host's certificate bundle hidden from Wine.
add_test(NAME os.Win32TlsHiddenHostRoots
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/hidden-host-roots.sh $<TARGET_FILE:orvane_os_tests>
          --gtest_brief=1 --gtest_filter=Win32Tls.*)
set_tests_properties(os.Win32TlsHiddenHostRoots PROPERTIES
  LABELS os TIMEOUT 240 SKIP_RETURN_CODE 77 ENVIRONMENT "${ORVANE_TEST_ENVIRONMENT}")

# Programs that install roots into the prefix's store and remove them again, one at a time: a
# store read while another program removes its root can miss one of its own.
set(ORVANE_ROOT_STORE_ENTRIES os.Win32TlsTest os.Win32TlsHiddenHostRoots)
foreach(entry mqtt.TlsSessionTest soak.TlsSessionCloseSoakTest)
  if(TEST ${entry})
    list(APPEND ORVANE_ROOT_STORE_ENTRIES ${entry})
  endif()
endforeach()
set_tests_properties(${ORVANE_ROOT_STORE_ENTRIES} PROPERTIES RESOURCE_LOCK wine-root-store)
