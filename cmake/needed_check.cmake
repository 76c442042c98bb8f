# Fails unless every program of PROGRAMS ("|" between them) loads SQLite,
# sodium, ICU, cmark-gfm and the C++ library as the system's shared
# libraries, not copies of its own, and does not load libgit2 at start.
string(REPLACE "|" ";" programs "${PROGRAMS}")
foreach(program IN LISTS programs)
  execute_process(COMMAND readelf -d ${program} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${program}")
  endif()
  foreach(lib IN ITEMS libsqlite3 libsodium libicuuc libcmark-gfm libstdc\\+\\+)
    if(NOT out MATCHES "\\(NEEDED\\)[^\n]*\\[${lib}\\.so")
      message(FATAL_ERROR "${program} does not load the shared ${lib}: it carries a copy of its own")
    endif()
  endforeach()
  if(out MATCHES "\\(NEEDED\\)[^\n]*\\[libgit2")
    message(FATAL_ERROR "${program} loads libgit2 at start; it is opened on the first merge that needs it")
  endif()
endforeach()
message(STATUS "${PROGRAMS}: the system's shared libraries, libgit2 left for later")
