// Ladder step 1: the register-global scheme (kernels/register_global.cl) at 6 x 3.
MM_REGISTER_GLOBAL_KERNEL(mmLadderRegisters)
