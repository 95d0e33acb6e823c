# Joins the kernel sources (OUTPUT, INPUTS, SYMBOL given with -D) into one C array, so that the
# OpenCL program is built from text inside the binary.
string(REPLACE "|" ";" files "${INPUTS}")
set(joined "${OUTPUT}.txt")
file(WRITE "${joined}" "")
foreach(f IN LISTS files)
  file(READ "${f}" text)
  file(APPEND "${joined}" "${text}\n")
endforeach()
file(READ "${joined}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}" "// Generated from the kernel sources; do not edit.\n"
  "extern const char ${SYMBOL}[];\nconst char ${SYMBOL}[] = {${bytes}0x00};\n")
