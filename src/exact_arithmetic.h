// Included first by every file that computes distances, angles or slopes of
// the kernels, so that both kernels round alike. Where the fused
// multiply-add exists (builds for newer CPUs), a contracted a * b + c rounds
// once instead of twice and gives other bits; here every product and sum is
// rounded on its own. (Baseline x86-64 has no such instruction, so there this
// changes nothing.) Floating point exceptions are never trapped in R, so GCC
// may also treat comparisons as free of side effects and turn per-lane
// selects into vector code; that changes no value (clang assumes it anyway).
#ifndef QUORVALE_EXACT_ARITHMETIC_H
#define QUORVALE_EXACT_ARITHMETIC_H

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off", "no-trapping-math")
#endif

#endif
