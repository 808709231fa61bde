# The names a file is taken to define or bring in decide which files may
# share a batch: a name missed lets two definitions meet in one translation
# unit, which fails only once a later file list puts them together.
# Run: cmake -P cmake/tests/unity_names_test.cmake
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/../VzUnityBuild.cmake")
set(fixtures "${CMAKE_CURRENT_LIST_DIR}/unity_fixture")

function(expect what actual expected)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${what}:\n  ${actual}\nexpected:\n  ${expected}")
  endif()
endfunction()

# Each kind of first-column line: what it defines, what it brings in, and
# what (a member, an operator, a test, a macro call) gives no name.
vz_unity_file_scope_names("${fixtures}/names.txt" names)
expect("names read" "${names}"
  "VZ_LOCAL_MACRO;kFakeTool=testing::kFakeTool;Json=nlohmann::json;kPrefix;kRunner;kLimits;refuse;Row;Stage;failureOf")

# Batches of at most three. a and b bring in the same Json and share one;
# c defines a's helper and d brings in another Json, so neither joins a;
# e defines Json, which both batches brought in; h brings in the helper both
# define; f fills the first batch and g finds it full.
set(files "")
foreach(name a b c d e h f g)
  list(APPEND files "${fixtures}/${name}.txt")
endforeach()
vz_unity_batches("${files}" 3 batch)
set(got "")
foreach(index RANGE 0 2)
  set(members "")
  foreach(path IN LISTS batch_${index})
    get_filename_component(member "${path}" NAME_WE)
    string(APPEND members "${member}")
  endforeach()
  list(APPEND got "${members}")
endforeach()
expect("batches" "${batch_count}:${got}" "3:abf;cdg;eh")
