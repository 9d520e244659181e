# Writes a C++ source that holds the sample files of the demo folder, so
# that skyhost can lay out a game directory without the project at hand.
# Run with -DDEMO_DIR=... -DOUTPUT=...
function(embed var path out)
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
  string(APPEND ${out} "extern const unsigned char ${var}[] = {\n    ${bytes}0};\n")
  string(APPEND ${out} "extern const size_t ${var}Size = ${size};\n")
  set(${out} "${${out}}" PARENT_SCOPE)
endfunction()

set(text "// Generated from the demo folder; do not edit.\n#include <cstddef>\nnamespace skyhost {\n")
embed(kSampleSrSys ${DEMO_DIR}/SR.sys text)
embed(kSampleInstruct ${DEMO_DIR}/INSTRUCT.TXT text)
string(APPEND text "}  // namespace skyhost\n")
file(WRITE ${OUTPUT}.tmp "${text}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
