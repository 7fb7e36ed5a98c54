# Token tables and character-class tables, generated when the project is
# configured and embedded into the module: the rank tables through the
# assembler's .incbin (no huge C++ literals), the character classes as a
# small generated header. Nothing is read from disk at run time.

set(VELTHORN_ENCODINGS_DIR "" CACHE PATH
  "Directory holding <name>.tiktoken rank files (else tiktoken's cache, else download)")

option(VELTHORN_ANY_UNICODE "Accept any installed unicodedata2 (experiments only)" OFF)
set(_velthorn_any_unicode)
if(VELTHORN_ANY_UNICODE)
  set(_velthorn_any_unicode --any-version)
endif()

set(_velthorn_gen ${CMAKE_CURRENT_BINARY_DIR}/generated)
set(_velthorn_tokens ${_velthorn_gen}/tokenizer)
file(MAKE_DIRECTORY ${_velthorn_tokens})

set(_velthorn_embed ${CMAKE_CURRENT_SOURCE_DIR}/tools/embed_encodings.py)
set(_velthorn_unicode ${CMAKE_CURRENT_SOURCE_DIR}/tools/gen_unicode_tables.py)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${_velthorn_embed} ${_velthorn_unicode})

# The generator's own message goes straight to the output: it is laid out
# for the reader (which files, how to provide them), and CMake would re-wrap it.
execute_process(
  COMMAND ${Python_EXECUTABLE} ${_velthorn_embed}
          --out-dir ${_velthorn_tokens} --encodings-dir "${VELTHORN_ENCODINGS_DIR}"
  RESULT_VARIABLE _velthorn_rc)
if(NOT _velthorn_rc EQUAL 0)
  message(FATAL_ERROR "Cannot build the token tables (the reason is printed above).")
endif()

execute_process(
  COMMAND ${Python_EXECUTABLE} ${_velthorn_unicode}
          --out ${_velthorn_tokens}/char_class_tables.inc ${_velthorn_any_unicode}
  RESULT_VARIABLE _velthorn_rc
  ERROR_VARIABLE _velthorn_err)
if(NOT _velthorn_rc EQUAL 0)
  message(FATAL_ERROR "Cannot build the character-class tables:\n${_velthorn_err}")
endif()

# One table per encoding the embedding script knows.
file(GLOB _velthorn_bins ${_velthorn_tokens}/*.bin)
set_source_files_properties(${_velthorn_tokens}/encodings.S PROPERTIES
  LANGUAGE ASM OBJECT_DEPENDS "${_velthorn_bins}")
target_sources(_native PRIVATE ${_velthorn_tokens}/encodings.S)
target_include_directories(_native PRIVATE ${_velthorn_gen})
