# The warnings every target of the project is built with, in one place.
# Outside headers (Qt, QCoro, GoogleTest, nlohmann, poppler, ...) come in
# through imported targets, whose include folders CMake passes as -isystem
# (a folder named by hand is added as SYSTEM), so these flags judge our own
# code only.
option(VZ_WARNINGS_AS_ERRORS "Treat every compiler warning as an error (CI turns this on)" OFF)

# GCC's -Wshadow=local is what we want: a local hiding a local. Clang knows
# no such level; its -Wshadow also takes in locals hiding namespace-scope
# names, which our code keeps clean as well.
set(vz_shadow_flag
  "$<IF:$<CXX_COMPILER_ID:GNU>,-Wshadow=local,-Wshadow>")

add_compile_options(
  -Wall -Wextra -Wpedantic
  -Wconversion -Wsign-conversion
  "$<$<COMPILE_LANGUAGE:CXX>:${vz_shadow_flag}>"
  "$<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast>"
  "$<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>")

# CMake's own switch, so that every target and its generated sources (moc)
# follow it; `cmake --compile-no-warning-as-error` overrides it for one
# configure run.
set(CMAKE_COMPILE_WARNING_AS_ERROR ${VZ_WARNINGS_AS_ERRORS})
