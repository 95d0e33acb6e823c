# Joins the kernel sources (OUTPUT, INPUTS, SYMBOL, SOURCE_DIR given with -D) into one C array,
# so that the OpenCL program is built from text inside the binary.
string(REPLACE "|" ";" files "${INPUTS}")
set(joined "${OUTPUT}.txt")
file(WRITE "${joined}" "")
# Each file is named by a #line directive, so that the compiler's messages and the program's
# debug information give the file and line a kernel came from.
foreach(f IN LISTS files)
  file(READ "${f}" text)
  file(RELATIVE_PATH name "${SOURCE_DIR}" "${f}")
  file(APPEND "${joined}" "#line 1 \"${name}\"\n${text}\n")
endforeach()
file(READ "${joined}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}" "// Generated from the kernel sources; do not edit.\n"
  "extern const char ${SYMBOL}[];\nconst char ${SYMBOL}[] = {${bytes}0x00};\n")
