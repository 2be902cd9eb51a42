# Batched compilation of every target's C++ sources.
#
# Most of a source file's compile is the headers it includes (the standard
# library's, GoogleTest's and GoogleMock's in a test) and the templates they
# instantiate; a batch of files compiled as one source pays for them once.
# talvo_batch_all_sources() (called at the end of the top-level
# CMakeLists.txt, once every target exists) replaces each library's and
# program's C++ sources in the tree by generated sources that include
# TALVO_UNITY_BATCH of them at a time, by their path from the repository
# root. The generated source names no absolute path, so it is the same in
# every checkout and the compiler cache serves a new clone
# (cmake/TalvoBuildPaths.cmake); CMake's own UNITY_BUILD includes each file by
# its absolute path.
#
# A source compiles alone when it is not a .cpp file of the tree (C sources,
# generated sources), has a compile definition or option of its own, or is
# marked SKIP_UNITY_BUILD_INCLUSION beside its target for a reason outside
# its own names (instruction-set variants, the kernel side's headers beside
# the user side's, an object that must be an archive member of its own).
# Neighbours define no file-scope name twice: a shared fact lives in its
# owner's header. Files keep their order, so a batch holds neighbours of one
# folder. TALVO_UNITY_BATCH=1 compiles every file alone.
set(TALVO_UNITY_BATCH 8 CACHE STRING "Sources compiled together (1: each alone)")

function(talvo_batch_all_sources)
  _talvo_batch_directory("${PROJECT_SOURCE_DIR}")
endfunction()

function(_talvo_batch_directory dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      _talvo_batch_target(${target} "${dir}")
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    _talvo_batch_directory("${subdirectory}")
  endforeach()
endfunction()

function(_talvo_batch_target target dir)
  get_target_property(sources ${target} SOURCES)
  if(NOT sources OR TALVO_UNITY_BATCH LESS 2)
    return()
  endif()
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(kept "")
  set(batch "")
  set(index 0)
  foreach(source IN LISTS sources)
    if(source MATCHES "^\\$<")
      list(APPEND kept "${source}")
      continue()
    endif()
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${dir}")
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${path}")
    file(RELATIVE_PATH in_build "${CMAKE_BINARY_DIR}" "${path}")
    get_source_file_property(defines "${path}" DIRECTORY "${dir}" COMPILE_DEFINITIONS)
    get_source_file_property(options "${path}" DIRECTORY "${dir}" COMPILE_OPTIONS)
    get_source_file_property(skip "${path}" DIRECTORY "${dir}" SKIP_UNITY_BUILD_INCLUSION)
    if(path MATCHES "\\.cpp$" AND NOT relative MATCHES "^\\.\\./" AND in_build MATCHES "^\\.\\./"
       AND NOT defines AND NOT options AND NOT skip AND EXISTS "${path}")
      list(APPEND batch "${relative}")
      list(LENGTH batch count)
      if(count EQUAL TALVO_UNITY_BATCH)
        _talvo_write_batch()
      endif()
    else()
      if(options)
        # Options of its own (an optimisation level, say) would not match
        # the test programs' shared precompiled header.
        set_property(SOURCE "${path}" DIRECTORY "${dir}" PROPERTY SKIP_PRECOMPILE_HEADERS ON)
      endif()
      list(APPEND kept "${path}")
    endif()
  endforeach()
  _talvo_write_batch()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept})
endfunction()

# Writes the batch of _talvo_batch_target() into `kept` (a macro: it sets
# the caller's variables).
macro(_talvo_write_batch)
  list(LENGTH batch count)
  if(count EQUAL 1)
    list(APPEND kept "${PROJECT_SOURCE_DIR}/${batch}")
  elseif(count GREATER 1)
    # GCC takes an included source for a header and warns of a class with a
    # member of a type in an anonymous namespace (-Wsubobject-linkage): in a
    # source file of its own, as here, that is what the namespace is for.
    string(CONCAT text
      "// Generated for ${target} by talvo_batch_all_sources() (cmake/TalvoUnity.cmake).\n"
      "#if defined(__GNUC__) && !defined(__clang__)\n"
      "#pragma GCC diagnostic ignored \"-Wsubobject-linkage\"\n"
      "#endif\n")
    foreach(file IN LISTS batch)
      string(APPEND text "#include \"${file}\"\n")
    endforeach()
    set(unity "${binary_dir}/${target}_unity/batch${index}.cpp")
    file(CONFIGURE OUTPUT "${unity}" CONTENT "${text}" @ONLY)
    list(APPEND kept "${unity}")
    math(EXPR index "${index} + 1")
  endif()
  set(batch "")
endmacro()
