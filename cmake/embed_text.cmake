# Data files compiled into the program: each becomes a generated header holding one string constant,
# regenerated whenever the data file changes.
#
# Included by the top-level CMakeLists.txt for qr_embed_text; run as a script (cmake -P) by the build to
# write one header.

if(NOT CMAKE_SCRIPT_MODE_FILE)
  # qr_embed_text(<target> <data file> <header under generated/> <namespace> <constant>)
  function(qr_embed_text target input header namespace name)
    set(input ${CMAKE_SOURCE_DIR}/${input})
    set(output ${CMAKE_BINARY_DIR}/generated/${header})
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DNAMESPACE=${namespace} -DNAME=${name}
              -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
      DEPENDS ${input} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
      COMMENT "Embedding ${header}"
      VERBATIM)
    target_sources(${target} PRIVATE ${output})
  endfunction()
  return()
endif()

# Every byte as a \x escape, so the data may hold any byte at all; the length is given explicitly, so
# a NUL byte does not end the text.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
# Lines of 32 bytes: 32 escapes of four characters each.
string(REPEAT "." 128 line_pattern)
string(REGEX REPLACE "(${line_pattern})" "\\1\"\n    \"" escaped "${escaped}")
get_filename_component(source_name ${INPUT} NAME)
file(WRITE ${OUTPUT}
     "// Generated from ${source_name} by cmake/embed_text.cmake; edit that file instead.\n"
     "#pragma once\n\n#include <string_view>\n\nnamespace ${NAMESPACE} {\n\n"
     "inline constexpr std::string_view ${NAME}(\n    \"${escaped}\",\n    ${size});\n\n"
     "}  // namespace ${NAMESPACE}\n")
