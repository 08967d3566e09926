# Run with cmake -P by the voxtane-bundle target: lays out the provider's bundle folder beside
# voxtane-say (BUNDLE) from the engine files (ENGINE_DIR, holding voxtane/vorl.exe and
# voxtane/zk4.dll) and the guest root image of tools/make-guest-image (built here, once per
# machine, when the engine files are there and the build runs as root). What is missing is left
# out, and the provider then says why the system voice speaks.
#   -DSOURCE=repo -DBUNDLE=folder -DENGINE_DIR=folder -DIMPORT_ROOT=converter
set(engine_files ${ENGINE_DIR}/voxtane/vorl.exe ${ENGINE_DIR}/voxtane/zk4.dll)
set(have_engine TRUE)
foreach(file IN LISTS engine_files)
  if(NOT EXISTS ${file})
    set(have_engine FALSE)
  endif()
endforeach()

file(REMOVE_RECURSE ${BUNDLE}/engine ${BUNDLE}/zembrel.zip)
file(MAKE_DIRECTORY ${BUNDLE})
if(NOT have_engine)
  message(STATUS "voxtane-bundle: no engine files in ${ENGINE_DIR} (voxtane/vorl.exe, voxtane/zk4.dll): "
                 "voxtane-say speaks with the system voice")
  return()
endif()
file(COPY ${ENGINE_DIR}/ DESTINATION ${BUNDLE}/engine)

set(tool ${SOURCE}/tools/make-guest-image)
execute_process(COMMAND ${tool} --query OUTPUT_VARIABLE paths RESULT_VARIABLE queried ERROR_QUIET)
if(NOT queried EQUAL 0)
  execute_process(COMMAND id -u OUTPUT_VARIABLE user OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT user STREQUAL "0")
    message(WARNING "voxtane-bundle: the guest image is not built; run tools/make-guest-image as root once, "
                    "until then voxtane-say speaks with the system voice")
    return()
  endif()
  message(STATUS "voxtane-bundle: building the guest image once (tools/make-guest-image, a few minutes)")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ZEMBREL_IMPORT_ROOT=${IMPORT_ROOT} ${tool}
                  OUTPUT_VARIABLE paths RESULT_VARIABLE queried)
  if(NOT queried EQUAL 0)
    message(WARNING "voxtane-bundle: the guest image could not be built: voxtane-say speaks with the system voice")
    return()
  endif()
endif()
string(REGEX MATCH "zip=([^\n]*)" found "${paths}")
file(CREATE_LINK ${CMAKE_MATCH_1} ${BUNDLE}/zembrel.zip SYMBOLIC)
message(STATUS "voxtane-bundle: the engine speaks through the emulator and Wine (${CMAKE_MATCH_1})")
