#ifndef ORVANE_TESTS_ARM_WORKLOAD_H
#define ORVANE_TESTS_ARM_WORKLOAD_H

/* A deterministic mix of integer loops, calls and table look-ups; answers a checksum. Built for
   the interpreter as ARM and as Thumb code, and for the host to know the right answer. */
#ifdef __cplusplus
extern "C" {
#endif
unsigned workload_run(unsigned iterations);
#ifdef __cplusplus
}
#endif

#endif
