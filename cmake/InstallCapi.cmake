# The C interface's files beside the C++ ones (its headers go with the rest of include/): the .def
# of the DLL's C exports with an import library in the Microsoft format made from it (for
# Visual C++, clang-cl, lld-link), and the bindings' sources.
install(FILES ${PROJECT_SOURCE_DIR}/bindings/csharp/Orvane.cs
  ${PROJECT_SOURCE_DIR}/bindings/csharp/Orvane.dll.config DESTINATION ${CMAKE_INSTALL_DATADIR}/OrvaneSDK/csharp COMPONENT Development)
# The Python sources by name: whatever a build or a test run left in the folder stays out.
set(python ${PROJECT_SOURCE_DIR}/bindings/python)
install(FILES ${python}/pyproject.toml ${python}/setup.py ${python}/README.md
  DESTINATION ${CMAKE_INSTALL_DATADIR}/OrvaneSDK/python COMPONENT Development)
install(FILES ${python}/orvane/__init__.py ${python}/orvane/__main__.py ${python}/orvane/py.typed
  DESTINATION ${CMAKE_INSTALL_DATADIR}/OrvaneSDK/python/orvane COMPONENT Development)
install(FILES ${python}/example/example.py
  DESTINATION ${CMAKE_INSTALL_DATADIR}/OrvaneSDK/python/example COMPONENT Development)

if(WIN32)
  set(ORVANE_CAPI_DEF ${PROJECT_SOURCE_DIR}/src/capi/OrvaneSDK.def)
  find_program(ORVANE_LLVM_DLLTOOL llvm-dlltool)
  if(ORVANE_LLVM_DLLTOOL)
    set(ORVANE_MSVC_IMPORT_LIB ${CMAKE_BINARY_DIR}/lib/OrvaneSDK.lib)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      set(machine i386:x86-64)
    else()
      set(machine i386)
    endif()
    add_custom_command(OUTPUT ${ORVANE_MSVC_IMPORT_LIB}
      COMMAND ${ORVANE_LLVM_DLLTOOL} -m ${machine} -d ${ORVANE_CAPI_DEF} -l ${ORVANE_MSVC_IMPORT_LIB}
      DEPENDS ${ORVANE_CAPI_DEF}
      COMMENT "Making OrvaneSDK.lib, the import library in the Microsoft format")
    add_custom_target(orvane_msvc_import_lib ALL DEPENDS ${ORVANE_MSVC_IMPORT_LIB})
    install(FILES ${ORVANE_MSVC_IMPORT_LIB} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
  else()
    message(WARNING "llvm-dlltool not found: the zip goes without OrvaneSDK.lib")
  endif()
  install(FILES ${ORVANE_CAPI_DEF} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
endif()
