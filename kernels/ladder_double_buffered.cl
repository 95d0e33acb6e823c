// Ladder step 4: the double-buffered scheme (kernels/double_buffered.cl) at 6 x 3, step 3 with
// one barrier per tile step.
MM_DOUBLE_BUFFERED_KERNEL(mmLadderDoubleBuffered)
