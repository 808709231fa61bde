# vz_test_program_options(<target>)
# A test program's own sources are compiled far more often than their
# speed matters, and their many template instantiations (GoogleTest,
# coroutines, JSON) make them the bulk of the build: in the optimised
# presets they take -O1 and line tables only (-g1, enough for a stack
# trace), which cuts their compile time by about a third. The libraries
# under test keep the build's optimisation (the default preset gives them
# line tables too; the asan preset builds with full debug information).
function(vz_test_program_options target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1 -g1>)
endfunction()

# vz_discover_tests(<target> [PROPERTIES ...])
# Every test program is declared through this. CTest learns a program's
# cases when the tests run, by starting it to list them, again after each
# build of it. A fresh build's run lists every program one after another,
# often on a machine still busy with other builds, where a listing can wait
# far longer for the processor and the disk than the fraction of a second
# of processor time it needs (no program does heavy work before its first
# test): the time allowed is for such a machine. A program that hangs still
# fails the run.
function(vz_discover_tests target)
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    ${ARGN})
endfunction()

# vz_add_test(<name> SOURCES ... LIBRARIES ... [OWN_MAIN] [LOOP_DEVICES])
# One test executable per package; CTest learns its cases when the tests run
# (vz_discover_tests), which keeps the build from executing every binary.
# OWN_MAIN: the sources bring their own main (for process-wide set-up such
# as ignoring SIGPIPE).
# LOOP_DEVICES: its tests attach images to loop devices and mount them; no
# two such tests run at once, since a device one lets go is the next one's.
function(vz_add_test name)
  if(NOT VZ_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "OWN_MAIN;LOOP_DEVICES" "" "SOURCES;LIBRARIES" ${ARGN})
  set(lock "")
  if(ARG_LOOP_DEVICES)
    set(lock RESOURCE_LOCK loop-devices)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  vz_test_program_options(${name})
  if(ARG_OWN_MAIN)
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gmock GTest::gtest)
  else()
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gmock GTest::gtest_main)
  endif()
  vz_discover_tests(${name}
    PROPERTIES ${lock} ENVIRONMENT "LC_ALL=de_DE.UTF-8;LANG=de_DE.UTF-8")
endfunction()

# vz_add_fuzz_target(<name> SOURCES ... LIBRARIES ... CORPUS <dir>
#                    [SECONDS_PER_INPUT <n>])
# The sources define LLVMFuzzerTestOneInput. Under the fuzz preset
# (VZ_FUZZ, clang) the target links libFuzzer and is run by scripts/fuzz-run,
# which reads the corpus folder and the time one input may take (default 1 s;
# a slower input is a finding) from <name>.fuzz beside the program.
# Everywhere else it links a small replay main and becomes a test labelled
# "fuzz" that feeds every file of the corpus (seeds and every input that once
# crashed) through the target once; the default test run never fuzzes.
function(vz_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS;SECONDS_PER_INPUT" "SOURCES;LIBRARIES" ${ARGN})
  if(NOT ARG_SECONDS_PER_INPUT)
    set(ARG_SECONDS_PER_INPUT 1)
  endif()
  if(VZ_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/${name}.fuzz"
      "corpus=${ARG_CORPUS}\nseconds_per_input=${ARG_SECONDS_PER_INPUT}\n")
    return()
  endif()
  if(NOT VZ_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES})
  add_test(NAME ${name}.replay COMMAND ${name} ${ARG_CORPUS})
  set_tests_properties(${name}.replay PROPERTIES LABELS fuzz
    ENVIRONMENT "LC_ALL=de_DE.UTF-8;LANG=de_DE.UTF-8")
endfunction()

# vz_place_pdf_reader(<target>)
# A copy of the PDF reader helper in the folder of <target>'s program, where
# a program that reads PDFs looks for it; it follows every rebuild of the
# helper.
function(vz_place_pdf_reader target)
  set(copy "${CMAKE_CURRENT_BINARY_DIR}/vaderuzuze-pdf-reader")
  add_custom_command(OUTPUT "${copy}"
    COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:vaderuzuze-pdf-reader>" "${copy}"
    DEPENDS vaderuzuze-pdf-reader
    COMMENT "Placing the PDF reader helper beside ${target}")
  add_custom_target(${target}_pdf_reader DEPENDS "${copy}")
  add_dependencies(${target} ${target}_pdf_reader)
endfunction()

# vz_path_definitions(<target> <NAME> <path> [<NAME> <path>]...)
# Gives <target>'s sources each path as the macro NAME, a `const char*`.
# A path written into the compile command would make every object of the
# target differ between two clones, so a clone in another folder (CI's)
# could take none of them from the compile cache. The paths go into one
# generated source instead; the macros only name them, and a generated
# header of names alone, given to every source of the target, declares them.
function(vz_path_definitions target)
  set(declarations "#pragma once\n")
  set(definitions "#include \"${target}_paths.hpp\"\n")
  set(macros "")
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs name value)
    string(APPEND declarations "extern \"C\" const char* const vz_path_${name};\n")
    string(APPEND definitions "extern \"C\" const char* const vz_path_${name} = \"${value}\";\n")
    list(APPEND macros "${name}=vz_path_${name}")
  endwhile()
  set(folder "${CMAKE_CURRENT_BINARY_DIR}/vz_paths")
  file(GENERATE OUTPUT "${folder}/${target}_paths.hpp" CONTENT "${declarations}")
  file(GENERATE OUTPUT "${folder}/${target}_paths.cpp" CONTENT "${definitions}")
  target_sources(${target} PRIVATE "${folder}/${target}_paths.cpp")
  target_compile_definitions(${target} PRIVATE ${macros})
  target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${folder}/${target}_paths.hpp>")
endfunction()
