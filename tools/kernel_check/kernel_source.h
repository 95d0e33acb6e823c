// The kernel text a user hands kernel-check (--source=FILE): its declarations as written, read
// without compiling it, for the messages that name what the file has.
#ifndef MATMUL_TOOLS_KERNEL_SOURCE_H
#define MATMUL_TOOLS_KERNEL_SOURCE_H

#include <string>
#include <vector>

namespace kernelsource {

// The kernels the text declares (MM_KERNEL NAME( or __kernel void NAME(), in order.
std::vector<std::string> declaredKernels(const std::string& text);

// The parameters of the kernel's first declaration in the text, "MM_KERNEL name(...)", each as
// written; empty when the text does not declare it so (a scheme's macro may make it).
std::vector<std::string> declaredParameters(const std::string& text, const std::string& kernel);

}  // namespace kernelsource

#endif
