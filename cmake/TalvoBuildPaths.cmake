# talvo_build_paths(<target> <NAME> <path> [<NAME> <path> ...])
#
# Gives <target>'s code paths into the build and source trees (built bundles
# and libraries, generated resources, test data) as `const char NAME[]`,
# declared in cmake/BuildPaths.h and defined in one source generated for the
# target; <path> may hold generator expressions. Given as compile definitions,
# such paths would make every object of the target depend on where the tree
# is checked out, and a new checkout could take none of them from the
# compiler cache. Does nothing when <target> is not part of this build.
function(talvo_build_paths target)
  if(NOT TARGET ${target})
    return()
  endif()
  set(pairs ${ARGN})
  list(LENGTH pairs count)
  math(EXPR odd "${count} % 2")
  if(count EQUAL 0 OR odd)
    message(FATAL_ERROR "talvo_build_paths(${target}): pairs of a name and a path expected")
  endif()
  set(text "// Generated for ${target} by talvo_build_paths() (cmake/TalvoBuildPaths.cmake).\n")
  string(APPEND text "#include \"cmake/BuildPaths.h\"\n\n")
  while(pairs)
    list(POP_FRONT pairs name path)
    string(APPEND text "extern const char ${name}[] = R\"talvo(${path})talvo\";\n")
  endwhile()
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${target}_build_paths.cpp")
  file(GENERATE OUTPUT "${file}" CONTENT "${text}")
  target_sources(${target} PRIVATE "${file}")
endfunction()
