// The size word of the command line.
#ifndef MATMUL_HOST_MATRIX_SIZE_H
#define MATMUL_HOST_MATRIX_SIZE_H

// 480, 960, 1920 or 2400 from the size word, compared exactly; anything else, or no word, gives
// 2400.
int chooseMatrixSize(const char* word);

#endif
