# ks_add_gtest(NAME LABEL label [THREADS] SOURCES ... LIBS ...)
# One GoogleTest binary, registered with CTest under its subsystem's label.
# THREADS marks tests of threads: the ThreadSanitizer build registers only those.
find_package(GTest)
include(GoogleTest)

function(ks_add_gtest name)
  cmake_parse_arguments(T "THREADS" "LABEL" "SOURCES;LIBS" ${ARGN})
  if(KS_FUZZ OR NOT GTest_FOUND)
    return()
  endif()
  # The ThreadSanitizer build exists for the tests of threads alone.
  if(KS_SANITIZE STREQUAL "thread" AND NOT T_THREADS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES} ${CMAKE_SOURCE_DIR}/platform/tests/program_setup.cpp)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    NO_PRETTY_VALUES
    PROPERTIES LABELS ${T_LABEL}
    DISCOVERY_TIMEOUT 60)
endfunction()

# ks_add_fuzz(NAME [SEEDS dir] SOURCES ... LIBS ...): a libFuzzer target, built
# only with KS_FUZZ. SEEDS names a folder of starting inputs (made at build time
# or kept in the source tree).
function(ks_add_fuzz name)
  cmake_parse_arguments(F "" "SEEDS" "SOURCES;LIBS" ${ARGN})
  if(NOT KS_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS} Threads::Threads)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  if(NOT F_SEEDS)
    set(F_SEEDS "")
  endif()
  set_target_properties(${name} PROPERTIES KS_FUZZ_SEEDS "${F_SEEDS}")
  set_property(GLOBAL APPEND PROPERTY KS_FUZZ_TARGETS ${name})
endfunction()

# Every tests/test_NAME.cpp of a subsystem folder becomes the test binary
# SUBSYSTEM_NAME, labelled with the subsystem; a NAME containing "threads" is
# also built and run in the ThreadSanitizer build.
function(ks_add_test_folder label folder)
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/test_*.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${folder}/support_*.cpp)
  # Every subsystem above the platform layer can start the foundation the way
  # the application does and capture its message boxes.
  set(engine_support ${CMAKE_SOURCE_DIR}/foundation/tests)
  if(NOT folder STREQUAL engine_support AND NOT label STREQUAL "platform")
    list(APPEND helpers ${engine_support}/support_engine.cpp)
  endif()
  foreach(src IN LISTS sources)
    get_filename_component(stem ${src} NAME_WE)
    string(REGEX REPLACE "^test_" "" short ${stem})
    set(threads "")
    if(short MATCHES "threads")
      set(threads THREADS)
    endif()
    ks_add_gtest(${label}_${short} LABEL ${label} ${threads} SOURCES ${src} ${helpers} LIBS ${ARGN})
    if(TARGET ${label}_${short})
      target_include_directories(${label}_${short} PRIVATE ${folder} ${engine_support})
      target_compile_definitions(${label}_${short} PRIVATE
        KS_TESTDATA_DIR="${KS_TESTDATA_DIR}"
        KS_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    endif()
  endforeach()
endfunction()

# Every fuzz/fuzz_NAME.cpp becomes a libFuzzer target, with the shared fuzz
# support of foundation/fuzz; fuzz/seeds/fuzz_NAME/ holds its starting inputs
# when present.
function(ks_add_fuzz_folder folder)
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/fuzz_*.cpp)
  foreach(src IN LISTS sources)
    get_filename_component(stem ${src} NAME_WE)
    set(seeds "")
    if(IS_DIRECTORY ${folder}/seeds/${stem})
      set(seeds SEEDS ${folder}/seeds/${stem})
    endif()
    ks_add_fuzz(${stem} ${seeds} SOURCES ${src} ${CMAKE_SOURCE_DIR}/foundation/fuzz/support_fuzz.cpp LIBS ${ARGN})
    if(TARGET ${stem})
      target_include_directories(${stem} PRIVATE ${CMAKE_SOURCE_DIR}/foundation/fuzz)
    endif()
  endforeach()
endfunction()
