// Kernel text whose scheme macros are written out, so that the compiler's line of each access is
// the line of the scheme's source where it is written. A scheme's kernel is one line that calls
// its macro (MM_SHARED_SUM_KERNEL(mnozenjeMatrica3_3, ...)), and a compiler gives every access of
// a macro's expansion the line of the call; the memory counts' sites then all stood at that line.
// Here every statement-level call of a multi-line macro of the library is replaced by the
// macro's body, line by line, its parameters put in as the preprocessor would (## pasting, #
// naming), under a #line marker that names the macro's own file and line; nested calls are
// written out in turn. The result is the same program.
#ifndef MATMUL_MEMORY_MACRO_LINES_H
#define MATMUL_MEMORY_MACRO_LINES_H

#include <string>

namespace memory {

// The text with every statement-level call of library's multi-line function-like macros
// written out. library is kernel text with #line 1 "FILE" markers before each file, as the
// embedded kernel library is (a later definition, or #undef, holds from there on); a call that
// ends a line, after nothing or a statement's head, is written out, any other line is kept as it
// is.
std::string writtenOut(const std::string& library, const std::string& text);

}  // namespace memory

#endif
