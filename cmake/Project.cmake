# Shared build helpers: one static library per source folder, one test binary per test folder.

if(SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT SANITIZE STREQUAL "")
  message(FATAL_ERROR "SANITIZE must be empty, address or thread")
endif()

# zembrel_library(NAME [RECURSE] [DEPS lib...] [EXTRA_DIRS dir...] [EXCLUDE regex...])
# Every .cpp/.c in the calling folder (below it with RECURSE, and below each EXTRA_DIRS folder
# relative to the project root) becomes part of one static library.
function(zembrel_library name)
  cmake_parse_arguments(ARG "RECURSE" "" "DEPS;EXCLUDE;EXTRA_DIRS" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  else()
    file(GLOB sources CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  endif()
  foreach(dir IN LISTS ARG_EXTRA_DIRS)
    file(GLOB_RECURSE extra CONFIGURE_DEPENDS
         ${PROJECT_SOURCE_DIR}/${dir}/*.cpp ${PROJECT_SOURCE_DIR}/${dir}/*.c)
    list(APPEND sources ${extra})
  endforeach()
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope} ${PROJECT_SOURCE_DIR}/source ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} ${scope} Threads::Threads ${ARG_DEPS})
endfunction()

# zembrel_test_folder(NAME [DEPS lib...] [LABELS label...])
# Every .cpp in the calling folder forms one GoogleTest binary registered with CTest.
function(zembrel_test_folder name)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
      ZEMBREL_BINARY_DIR="${PROJECT_BINARY_DIR}" ZEMBREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
endfunction()

# zembrel_guest_program(NAME SOURCES src... [FLAGS flag...])
# Builds an i386 Linux program with the host's gcc -m32 for tests that compare a native run
# with a run inside the emulator. The result lands at ${PROJECT_BINARY_DIR}/guest/NAME.
# Never -march=native: the emulated processor stops at SSE2.
function(zembrel_guest_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;FLAGS" ${ARGN})
  set(out ${PROJECT_BINARY_DIR}/guest/${name})
  set(srcs)
  foreach(s IN LISTS ARG_SOURCES)
    list(APPEND srcs ${CMAKE_CURRENT_SOURCE_DIR}/${s})
  endforeach()
  # gcc's dependency file lets a changed header rebuild the program too.
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/guest
    COMMAND gcc -m32 ${ARG_FLAGS} -MMD -MF ${out}.d -o ${out} ${srcs}
    DEPENDS ${srcs} DEPFILE ${out}.d VERBATIM)
  add_custom_target(guest_${name} ALL DEPENDS ${out})
endfunction()

# zembrel_windows_program(TARGET OUTPUT path SOURCES src... [FLAGS flag...] [LIBS lib...]
#                         [DEPENDS file...])
# Builds a 32-bit Windows program or DLL (by OUTPUT's name extension) with the i686 MinGW
# compiler, for runs under Wine. Does nothing when that compiler is missing; callers test
# ZEMBREL_MINGW_I686 to know.
find_program(ZEMBREL_MINGW_I686 i686-w64-mingw32-gcc)
function(zembrel_windows_program target)
  cmake_parse_arguments(ARG "" "OUTPUT" "SOURCES;FLAGS;LIBS;DEPENDS" ${ARGN})
  if(NOT ZEMBREL_MINGW_I686)
    return()
  endif()
  set(srcs)
  foreach(s IN LISTS ARG_SOURCES)
    list(APPEND srcs ${CMAKE_CURRENT_SOURCE_DIR}/${s})
  endforeach()
  get_filename_component(folder ${ARG_OUTPUT} DIRECTORY)
  get_filename_component(extension ${ARG_OUTPUT} LAST_EXT)
  set(kind)
  if(extension STREQUAL ".dll")
    set(kind -shared)
  endif()
  add_custom_command(OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${ZEMBREL_MINGW_I686} ${kind} ${ARG_FLAGS} -o ${ARG_OUTPUT} ${srcs} ${ARG_LIBS}
    DEPENDS ${srcs} ${ARG_DEPENDS} VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${ARG_OUTPUT})
endfunction()
