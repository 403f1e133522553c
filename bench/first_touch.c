/* What the first touch of freshly allocated memory costs on this machine, and
 * how much of it threads can hide behind computation. Built and run by run.sh:
 *   first_touch THREADS [MB] [BUSY_MS] [PAUSE]
 * Each run maps MB megabytes (default 512: the four outputs of a 4096^2 call)
 * with the huge-page hint that the package gives its outputs, splits them
 * among THREADS threads and times three ways of using them:
 *   touch:       every thread writes its share once;
 *   busy:        every thread only computes, BUSY_MS per 2 MB of its share
 *                (default 6.5 ms: about what a call at search 10 computes per
 *                2 MB of outputs on 8 threads here);
 *   interleaved: every thread writes 2 MB, computes BUSY_MS, and so on,
 *                as a call does that touches each output page just before
 *                its results go there.
 * If the touching ran beside the computation at no cost, "interleaved" would
 * take as long as "busy". Last, "fixed work": a loop on registers only, the
 * same total work split evenly among the threads, which shows how far the
 * processors themselves scale. Each way maps memory of its own, after a pause of
 * PAUSE seconds (default 6): a virtual machine may hand memory that has been
 * free for a while back to its host, and the pause lets every way start from
 * memory in that state rather than from what the way before it freed. */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#define HUGE_PAGE ((size_t)2 << 20)

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

static volatile double sink;

static void busy(double ms) {
  const double until = now() + 1e-3 * ms;
  double x = 1.0;
  while (now() < until) {
    for (int i = 0; i < 1000; ++i) x = x * 1.0000001 + 1e-9;
  }
  sink = x;
}

enum way { TOUCH, BUSY, INTERLEAVED };

struct share {
  char* begin;
  size_t pages;
  double busy_ms;
  enum way way;
};

static void* run_share(void* arg) {
  const struct share* s = arg;
  for (size_t k = 0; k < s->pages; ++k) {
    if (s->way != BUSY) memset(s->begin + k * HUGE_PAGE, 1, HUGE_PAGE);
    if (s->way != TOUCH) busy(s->busy_ms);
  }
  return NULL;
}

static double time_way(int threads, size_t pages, double busy_ms, enum way way,
                       unsigned pause) {
  sleep(pause);
  const size_t bytes = pages * HUGE_PAGE;
  char* map = mmap(NULL, bytes + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
  if (map == MAP_FAILED) {
    perror("mmap");
    exit(1);
  }
  char* base = (char*)(((size_t)map + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1));
#ifdef MADV_HUGEPAGE
  madvise(base, bytes, MADV_HUGEPAGE);
#endif
  pthread_t id[256];
  struct share shares[256];
  const double start = now();
  for (int t = 0; t < threads; ++t) {
    const size_t first = pages * (size_t)t / (size_t)threads;
    const size_t last = pages * (size_t)(t + 1) / (size_t)threads;
    shares[t] = (struct share){base + first * HUGE_PAGE, last - first, busy_ms, way};
    pthread_create(&id[t], NULL, run_share, &shares[t]);
  }
  for (int t = 0; t < threads; ++t) pthread_join(id[t], NULL);
  const double seconds = now() - start;
  munmap(map, bytes + HUGE_PAGE);
  return seconds;
}

static void* fixed_work(void* arg) {
  const long steps = *(const long*)arg;
  double x = 1.0, y = 2.0, z = 3.0, w = 4.0;
  for (long i = 0; i < steps; ++i) {
    x = x * 1.0000001 + 1e-9;
    y = y * 0.9999999 + 1e-9;
    z = z * 1.0000002 - 1e-9;
    w = w * 0.9999998 + 2e-9;
  }
  sink = x + y + z + w;
  return NULL;
}

static double time_fixed_work(int threads) {
  long steps = 400000000L / threads;
  pthread_t id[256];
  const double start = now();
  for (int t = 0; t < threads; ++t) pthread_create(&id[t], NULL, fixed_work, &steps);
  for (int t = 0; t < threads; ++t) pthread_join(id[t], NULL);
  return now() - start;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: first_touch THREADS [MB] [BUSY_MS] [PAUSE]\n");
    return 2;
  }
  int threads = atoi(argv[1]);
  if (threads < 1) threads = 1;
  if (threads > 256) threads = 256;
  const size_t mb = argc > 2 ? (size_t)atol(argv[2]) : 512;
  const double busy_ms = argc > 3 ? atof(argv[3]) : 6.5;
  const unsigned pause = argc > 4 ? (unsigned)atoi(argv[4]) : 6;
  const size_t pages = mb / 2;
  const double touch = time_way(threads, pages, busy_ms, TOUCH, pause);
  const double computing = time_way(threads, pages, busy_ms, BUSY, pause);
  const double interleaved = time_way(threads, pages, busy_ms, INTERLEAVED, pause);
  const double fixed = time_fixed_work(threads);
  printf("%7d %9.3f %9.3f %12.3f %10.0f%% %11.3f\n", threads, touch, computing, interleaved,
         100.0 * (interleaved - computing) / touch, fixed);
  return 0;
}
