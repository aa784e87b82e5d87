# One layering case (see CMakeLists.txt): compiles SOURCE, with
# `#include "PLANTED"` put at its top unless PLANTED is empty, against the
# include folders INCLUDES; the case holds when the compile fails (FAILS 1,
# and the message names the planted header) or builds (FAILS 0) as told.
file(READ ${SOURCE} text)
if(PLANTED)
  set(text "#include \"${PLANTED}\"\n${text}")
endif()
file(MAKE_DIRECTORY ${WORK})
get_filename_component(name ${SOURCE} NAME)
file(WRITE ${WORK}/${name} "${text}")
set(flags -std=c++17 -fsyntax-only)
foreach(dir ${INCLUDES})
  list(APPEND flags -I${dir})
endforeach()
execute_process(COMMAND ${COMPILER} ${flags} ${WORK}/${name}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(FAILS)
  if(status EQUAL 0)
    message(FATAL_ERROR "an include of ${PLANTED} built, though the target does not link its folder")
  endif()
  string(FIND "${out}" "${PLANTED}" named)
  if(named EQUAL -1)
    message(FATAL_ERROR "the compile failed, but not for ${PLANTED}:\n${out}")
  endif()
elseif(NOT status EQUAL 0)
  message(FATAL_ERROR "the compile failed:\n${out}")
endif()
