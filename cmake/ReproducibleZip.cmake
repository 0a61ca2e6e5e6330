# CPack's post-build script for the Windows zips: writes each zip again with its entries sorted by
# name and one modification time for all (SOURCE_DATE_EPOCH, or the commit's time that CMake
# found), in UTC, so that two builds of the same sources give the same bytes whatever their
# paths, their files' times, their directory order or their time zone.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch $ENV{SOURCE_DATE_EPOCH})
elseif(CPACK_ORVANE_SOURCE_DATE_EPOCH)
  set(epoch ${CPACK_ORVANE_SOURCE_DATE_EPOCH})
else()
  set(epoch 315532800)  # 1980-01-01, the first time a zip can hold
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: ${epoch}")
endif()

# Info-ZIP's zip, with -X: no extra fields, since those would carry the files' change times,
# which no one can set.
find_program(ORVANE_ZIP zip)
if(NOT ORVANE_ZIP)
  message(FATAL_ERROR "zip not found (scripts/setup installs it)")
endif()
foreach(zip ${CPACK_PACKAGE_FILES})
  if(NOT zip MATCHES "\\.zip$")
    continue()
  endif()
  set(unpacked ${zip}.unpacked)
  file(REMOVE_RECURSE ${unpacked})
  file(MAKE_DIRECTORY ${unpacked})
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${unpacked}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "unpacking ${zip} failed")
  endif()
  file(GLOB_RECURSE entries LIST_DIRECTORIES false RELATIVE ${unpacked} ${unpacked}/*)
  list(SORT entries)
  string(REPLACE ";" "\n" names "${entries}")
  file(WRITE ${unpacked}.names "${names}\n")
  execute_process(COMMAND touch -d @${epoch} ${entries} WORKING_DIRECTORY ${unpacked}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "setting the times in ${unpacked} failed")
  endif()
  file(REMOVE ${zip})
  # A zip's DOS time is local time: the same zone for every build.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${ORVANE_ZIP} -X -D -q ${zip} -@
    INPUT_FILE ${unpacked}.names WORKING_DIRECTORY ${unpacked} RESULT_VARIABLE rc)
  file(REMOVE_RECURSE ${unpacked} ${unpacked}.names)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "writing ${zip} again failed")
  endif()
endforeach()
