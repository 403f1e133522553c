// The streaming floor of a classification call: allocate the four outputs as
// the main routine does, then one parallel pass over the same rows with the
// same loop that reads every DEM cell once and writes every output cell once.
// Built by run.sh with R CMD SHLIB; not part of the package. The outputs get
// the same huge-page hint as the package's.
#include <R.h>
#include <Rinternals.h>

#include <RcppParallel/TinyThread.h>

#include <cstddef>

#include "huge_pages.h"  // as the package does for its outputs

namespace {

struct Floor : public RcppParallel::Worker {
  const double* dem;
  double* out[4];
  std::size_t nrow;
  std::size_t ncol;

  void operator()(std::size_t begin, std::size_t end) override {
    for (std::size_t c = 0; c < ncol; ++c) {
      for (std::size_t r = begin; r < end; ++r) {
        const std::size_t at = r + c * nrow;
        const double z = dem[at];
        out[0][at] = z;
        out[1][at] = z;
        out[2][at] = z;
        out[3][at] = z;
      }
    }
  }
};

}  // namespace

extern "C" SEXP streaming_floor(SEXP dem) {
  SEXP dim = Rf_getAttrib(dem, R_DimSymbol);
  const int nrow = INTEGER(dim)[0];
  const int ncol = INTEGER(dim)[1];
  SEXP result = PROTECT(Rf_allocVector(VECSXP, 4));
  Floor floor;
  floor.dem = REAL(dem);
  floor.nrow = static_cast<std::size_t>(nrow);
  floor.ncol = static_cast<std::size_t>(ncol);
  for (int i = 0; i < 4; ++i) {
    SEXP m = Rf_allocMatrix(REALSXP, nrow, ncol);
    SET_VECTOR_ELT(result, i, m);
    floor.out[i] = REAL(m);
    advise_huge_pages(REAL(m), static_cast<std::size_t>(nrow) * ncol * sizeof(double));
  }
  RcppParallel::ttParallelFor(0, static_cast<std::size_t>(nrow), floor, 1);
  UNPROTECT(1);
  return result;
}
