// The list of stages: every feature of a run that the options turn on, one row each, in the
// order their steps run and their outputs appear.
#ifndef MATMUL_HOST_STAGE_LIST_H
#define MATMUL_HOST_STAGE_LIST_H

#include "host/cli/options.h"
#include "host/run_facts.h"
#include "host/stage.h"

// The stages these options ask for at N, whose findings go to *facts.
StageList stagesFor(const Options& options, int n, RunFacts* facts);

#endif
