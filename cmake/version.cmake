# Writes the server's version text into OUT: the project version, and the
# commit it was built from as `git describe` names it (with "-dirty" for
# uncommitted changes). Run at every build; the file is only rewritten when
# the text changes, so an unchanged tree recompiles nothing.
set(text "${VERSION}")
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} describe --always --dirty --tags
                  OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET RESULT_VARIABLE failed)
  if(NOT failed AND described)
    set(text "${VERSION}+${described}")
  endif()
endif()
set(content "// Generated at build time by cmake/version.cmake.\n#include \"common/build_version.h\"\n\nnamespace common {\nstd::string_view BuildVersion() { return \"${text}\"; }\n}  // namespace common\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
else()
  set(old "")
endif()
if(NOT old STREQUAL content)
  file(WRITE ${OUT} "${content}")
endif()
