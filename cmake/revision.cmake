# Writes OUTPUT, the source revision of SOURCE_DIR as a C string (git describe, or "unknown"
# outside a git checkout); the file changes only when the revision does.
execute_process(COMMAND git -C "${SOURCE_DIR}" describe --always --dirty --abbrev=12
                OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET RESULT_VARIABLE failed)
if(failed OR revision STREQUAL "")
  set(revision "unknown")
endif()
file(CONFIGURE OUTPUT "${OUTPUT}"
     CONTENT "// Generated at build time; do not edit.\nextern const char kMatmulRevision[];\nconst char kMatmulRevision[] = \"${revision}\";\n")
