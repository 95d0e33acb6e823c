// Ladder step 3: the register-shared scheme (kernels/register_shared.cl) at 6 x 3, step 1's
// blocking with its operands staged.
MM_REGISTER_SHARED_KERNEL(mmLadderStaged)
