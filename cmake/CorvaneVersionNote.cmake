# corvane_add_version_note(<target> VERSION a.b.c.d [SPECIAL_BUILD text])
#
# Gives a target its version information the way the launcher reads it from any
# file: an ELF note named "Corvane" (type 1) in the section ".note.corvane.version".
# Its descriptor holds the four 16-bit parts of the fixed version, then a string
# table of NUL-terminated key and value pairs closed by an empty key.
function(corvane_add_version_note target)
  cmake_parse_arguments(ARG "" "VERSION;SPECIAL_BUILD" "" ${ARGN})
  string(REPLACE "." ";" parts "${ARG_VERSION}")
  list(LENGTH parts count)
  if(NOT count EQUAL 4)
    message(FATAL_ERROR "corvane_add_version_note: VERSION needs four parts, got '${ARG_VERSION}'")
  endif()
  list(GET parts 0 v0)
  list(GET parts 1 v1)
  list(GET parts 2 v2)
  list(GET parts 3 v3)
  # Each piece is its own C literal so that a value starting with a digit cannot
  # run into the preceding "\\0" as an octal escape.
  set(strings "FileVersion\\0\" \"${ARG_VERSION}\\0\" \"ProductVersion\\0\" \"${ARG_VERSION}\\0")
  if(NOT "${ARG_SPECIAL_BUILD}" STREQUAL "")
    string(APPEND strings "\" \"SpecialBuild\\0\" \"${ARG_SPECIAL_BUILD}\\0")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_note.c)
  file(CONFIGURE OUTPUT ${out} CONTENT [=[
#include <stdint.h>
#define CORVANE_STRINGS "@strings@"
struct corvane_version_note {
  uint32_t namesz, descsz, type;
  char name[8];
  uint16_t fixed[4];
  char strings[(sizeof(CORVANE_STRINGS) + 3) & ~3u];
};
__attribute__((section(".note.corvane.version"), used, aligned(4)))
static const struct corvane_version_note corvane_version_note = {
    8, 8 + ((sizeof(CORVANE_STRINGS) + 3) & ~3u), 1, "Corvane",
    {@v0@, @v1@, @v2@, @v3@}, CORVANE_STRINGS};
]=] @ONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()
