// Every registry row whose kernel is a member of a scheme, written out from its row: the scheme's
// macro with the kernel's name and the row's arguments, as MM_SHARED_SUM_KERNEL(mnozenjeMatrica2_2,
// MM_ONE_STAGING_BARRIER, MM_LOOP_OF_16). A row of a kernel written in its own file gives nothing
// here. The registry rows follow this file in the kernel program, after the library (the schemes'
// macros) and the rows' own files.
#define MM_OWN_SOURCE(kernel)
#define MM_MEMBER_UNPACK(...) __VA_ARGS__
#define MM_MEMBER_CALL(kernel, macro, ...) macro(kernel, ##__VA_ARGS__)
#define MM_MEMBER_WRITE(kernel, ...) MM_MEMBER_CALL(kernel, __VA_ARGS__)
#undef MM_ALGORITHM
#define MM_ALGORITHM(kernel, source, params, scheme, rowBands, columnGroups, number, pageLabel, \
                     summaryLabel, colour, set, member)                                         \
  MM_MEMBER_WRITE(kernel, MM_MEMBER_UNPACK member)
