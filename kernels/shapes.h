// The kernels' view of the registry: each registered kernel's row bands and column groups as
// constants, MM_ROW_BANDS(kernel) and MM_COLUMN_GROUPS(kernel), so that a kernel's shared and
// private arrays take their sizes from its registry row. The registry rows follow this header in
// the kernel program; a kernel tried before it is registered declares its shape itself with
// MM_KERNEL_SHAPE.
#ifndef MATMUL_KERNELS_SHAPES_H
#define MATMUL_KERNELS_SHAPES_H

#define MM_KERNEL_SHAPE(kernel, rowBands, columnGroups) \
  enum { MM_ROW_BANDS_##kernel = (rowBands), MM_COLUMN_GROUPS_##kernel = (columnGroups) };
#define MM_ROW_BANDS(kernel) MM_ROW_BANDS_##kernel
#define MM_COLUMN_GROUPS(kernel) MM_COLUMN_GROUPS_##kernel

#undef MM_ALGORITHM
#define MM_ALGORITHM(kernel, source, params, scheme, rowBands, columnGroups, ...) \
  MM_KERNEL_SHAPE(kernel, rowBands, columnGroups)

#endif
