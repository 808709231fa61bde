# vz_unity_build_all()
# Compiles the sources of every program of this tree (the test programs
# above all, and the developer tools) in batches: one generated source
# includes several of a program's files, so the standard, Qt, GoogleTest and
# JSON headers they share are read and their templates instantiated once per
# batch instead of once per file. A build on two cores spends most of its
# time there.
#
# The libraries, the application's code, stay one object per file, compiled
# and optimised as written: GCC 12 at -O2 compiled one batch of two library
# files so that an exception thrown in one of them ended the process instead
# of reaching its handler (each file alone, or the batch at -O1, is sound).
# VZ_UNITY_LIBRARIES batches them too, for the ThreadSanitizer build, which
# only runs tests and compiles at -O1.
#
# CMake's own unity build writes absolute paths into its batch files, so a
# clone in another folder (CI's) could take none of them from the compile
# cache. The batches here include their files by paths relative to the
# batch's folder, which are the same in every clone.
#
# Files keep their helpers in anonymous namespaces under short names
# (kUsage, refuse, text), so two files of one batch could define one name
# twice. Each file's names at file scope (the lines that start in the first
# column: functions, constants, types, macros, and aliases and
# using-declarations, which two files may share when they agree) are read,
# and a file joins the first batch that defines none of them. The reading is a
# cautious guess: a name it takes for a definition only splits batches.
#
# A source stays on its own when it has compile settings of its own, when
# moc reads it (Q_OBJECT in a .cpp), when it is generated, or when another
# target, library or program, compiles it too (a batch belongs to one
# program).
# VZ_UNITY_BATCH_SIZE sets how many files a batch takes at most; 1 compiles
# every file alone, as a search for a missing include wants.
set(VZ_UNITY_BATCH_SIZE 16 CACHE STRING "Sources of one target compiled together (1: each on its own)")
option(VZ_UNITY_LIBRARIES "Batch the libraries' sources too (builds that only run tests)" OFF)

function(vz_unity_batchable source_dir source out)
  set(${out} FALSE PARENT_SCOPE)
  if(NOT source MATCHES "\\.cpp$")
    return()
  endif()
  if(IS_ABSOLUTE "${source}")
    set(path "${source}")
  else()
    set(path "${source_dir}/${source}")
  endif()
  cmake_path(NORMAL_PATH path)
  cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${path}" NORMALIZE generated)
  cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${path}" NORMALIZE in_tree)
  if(generated OR NOT in_tree OR NOT EXISTS "${path}")
    return()
  endif()
  foreach(property COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES
                   HEADER_FILE_ONLY GENERATED)
    get_source_file_property(value "${path}" DIRECTORY "${source_dir}" ${property})
    if(value)
      return()
    endif()
  endforeach()
  file(STRINGS "${path}" moc_lines REGEX "Q_OBJECT|Q_GADGET|#include \".*\\.moc\"")
  if(moc_lines)
    return()
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# The names <path> defines at file scope, as far as its first-column lines
# tell: "name" for a definition, "name=what" for a name brought in.
function(vz_unity_file_scope_names path out)
  set(identifier "[A-Za-z_][A-Za-z0-9_]*")
  file(STRINGS "${path}" lines REGEX "^[A-Za-z_#\\[]")
  # An unpaired bracket would join list elements; attributes and array
  # bounds read as well in angles.
  string(REPLACE "[" "<" lines "${lines}")
  string(REPLACE "]" ">" lines "${lines}")
  set(names "")
  foreach(line IN LISTS lines)
    # A declaration ends at its semicolon (which file(STRINGS) escapes).
    string(REGEX REPLACE "\\\\?;.*$" "" line "${line}")
    if(line MATCHES "^(namespace|template|return|extern|friend|public|private|protected|#include|#pragma|#if|#endif|#else|#undef|using namespace)")
      continue()
    endif()
    if(line MATCHES "^#define[ \t]+(${identifier})")
      list(APPEND names "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^(struct|class|enum class|enum|union)[ \t]+(${identifier})")
      list(APPEND names "${CMAKE_MATCH_2}")
    elseif(line MATCHES "^using[ \t]+(${identifier})[ \t]*=[ \t]*(.*)$")
      # An alias, and below a using-declaration, bring a name in as surely
      # as a definition; two files may bring in the same one.
      string(REPLACE " " "" target "${CMAKE_MATCH_2}")
      list(APPEND names "${CMAKE_MATCH_1}=${target}")
    elseif(line MATCHES "^using[ \t]+([A-Za-z0-9_:]*::(${identifier}))[ \t]*$")
      list(APPEND names "${CMAKE_MATCH_2}=${CMAKE_MATCH_1}")
    elseif(line MATCHES "^[^=(]*[^A-Za-z0-9_](${identifier})[ \t]*\\(")
      # A function; Type::member( defines a member, which its class owns,
      # and an upper-case name calls a macro.
      set(name "${CMAKE_MATCH_1}")
      if(NOT line MATCHES "::${name}[ \t]*\\(" AND NOT name MATCHES "^[A-Z0-9_]+$"
         AND NOT name STREQUAL "operator")
        list(APPEND names "${name}")
      endif()
    elseif(line MATCHES "[^:A-Za-z0-9_](${identifier})[ \t]*(<[^>]*>)?[ \t]*([={]|$)")
      set(name "${CMAKE_MATCH_1}")
      if(NOT name MATCHES "^(operator|const|override|final|noexcept)$")
        list(APPEND names "${name}")
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# The sources of <target> that a batch may take, in their order.
function(vz_unity_candidates target out)
  set(${out} "" PARENT_SCOPE)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
    return()
  endif()
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(batchable "")
  foreach(source IN LISTS sources)
    if(source MATCHES "\\$<")
      continue()
    endif()
    vz_unity_batchable("${source_dir}" "${source}" path)
    if(path)
      list(APPEND batchable "${path}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES batchable)
  set(${out} "${batchable}" PARENT_SCOPE)
endfunction()

# First fit, in the files' order: a file joins the first batch of fewer than
# <size> files that neither defines one of its names nor brings one in as
# something else. Sets <out>_count and <out>_<i> (the files of batch i).
function(vz_unity_batches paths size out)
  set(batches 0)
  foreach(path IN LISTS paths)
    vz_unity_file_scope_names("${path}" names)
    set(chosen -1)
    set(index 0)
    while(chosen EQUAL -1 AND index LESS batches)
      list(LENGTH members_${index} count)
      if(count LESS size)
        set(clash FALSE)
        foreach(entry IN LISTS names)
          if(entry MATCHES "^([^=]+)=")
            set(name "${CMAKE_MATCH_1}")
            if(name IN_LIST defined_${index} OR
               (name IN_LIST imported_${index} AND NOT entry IN_LIST imports_${index}))
              set(clash TRUE)
            endif()
          elseif(entry IN_LIST defined_${index} OR entry IN_LIST imported_${index})
            set(clash TRUE)
          endif()
          if(clash)
            break()
          endif()
        endforeach()
        if(NOT clash)
          set(chosen ${index})
        endif()
      endif()
      math(EXPR index "${index} + 1")
    endwhile()
    if(chosen EQUAL -1)
      set(chosen ${batches})
      math(EXPR batches "${batches} + 1")
      foreach(list members defined imported imports)
        set(${list}_${chosen} "")
      endforeach()
    endif()
    list(APPEND members_${chosen} "${path}")
    foreach(entry IN LISTS names)
      if(entry MATCHES "^([^=]+)=")
        list(APPEND imported_${chosen} "${CMAKE_MATCH_1}")
        list(APPEND imports_${chosen} "${entry}")
      else()
        list(APPEND defined_${chosen} "${entry}")
      endif()
    endforeach()
  endforeach()
  set(${out}_count ${batches} PARENT_SCOPE)
  set(index 0)
  while(index LESS batches)
    set(${out}_${index} "${members_${index}}" PARENT_SCOPE)
    math(EXPR index "${index} + 1")
  endwhile()
endfunction()

function(vz_unity_build target batchable)
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "EXECUTABLE" AND NOT (VZ_UNITY_LIBRARIES AND type MATCHES "_LIBRARY$"))
    return()
  endif()
  list(LENGTH batchable count)
  if(count LESS 2)
    return()
  endif()
  vz_unity_batches("${batchable}" ${VZ_UNITY_BATCH_SIZE} batch)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(index 0)
  while(index LESS batch_count)
    vz_unity_write_batch(${target} "${source_dir}" "${binary_dir}/vz_unity" ${index} "${batch_${index}}")
    math(EXPR index "${index} + 1")
  endwhile()
endfunction()

function(vz_unity_write_batch target source_dir folder batch members)
  list(LENGTH members count)
  if(count EQUAL 1)
    return()
  endif()
  set(content "")
  foreach(path IN LISTS members)
    file(RELATIVE_PATH relative "${folder}" "${path}")
    string(APPEND content "#include \"${relative}\"\n")
  endforeach()
  set(file "${folder}/${target}_${batch}.cpp")
  # Written only when it changed, so a new configure rebuilds nothing.
  file(CONFIGURE OUTPUT "${file}" CONTENT "${content}" @ONLY)
  set_source_files_properties(${members} DIRECTORY "${source_dir}" PROPERTIES HEADER_FILE_ONLY ON)
  # GCC takes every file but the batch itself for a header, and a type of an
  # anonymous namespace in a header for a fault; in a batch it is none.
  set_source_files_properties("${file}" DIRECTORY "${source_dir}" PROPERTIES
    COMPILE_OPTIONS "$<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>")
  target_sources(${target} PRIVATE "${file}")
endfunction()

function(vz_unity_build_all)
  if(VZ_UNITY_BATCH_SIZE LESS 2)
    return()
  endif()
  set(all_targets "")
  set(directories "${CMAKE_SOURCE_DIR}")
  while(directories)
    list(POP_FRONT directories directory)
    get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND all_targets ${targets})
    get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
    list(APPEND directories ${subdirectories})
  endwhile()
  # Each target's sources are read once; one that two targets compile is
  # left to both as it is.
  set(seen "")
  set(shared "")
  foreach(target IN LISTS all_targets)
    vz_unity_candidates(${target} candidates_${target})
    foreach(path IN LISTS candidates_${target})
      if(path IN_LIST seen)
        list(APPEND shared "${path}")
      else()
        list(APPEND seen "${path}")
      endif()
    endforeach()
  endforeach()
  foreach(target IN LISTS all_targets)
    set(batchable ${candidates_${target}})
    if(batchable AND shared)
      list(REMOVE_ITEM batchable ${shared})
    endif()
    vz_unity_build(${target} "${batchable}")
  endforeach()
endfunction()
