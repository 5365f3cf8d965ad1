/* The floor of host-metrics collection: once a second, opens, reads and parses the six proc
 * files senlo reads (stat, meminfo, loadavg, diskstats, net/dev, vmstat), and nothing else.
 * Also reads other processes' CPU time for the comparison script.
 *
 *   floor run SECONDS      collect once a second for SECONDS, paced on the monotonic clock
 *   floor cpu PID...       each process's CPU time over all its threads, in nanoseconds
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static char buf[1 << 16];

static size_t slurp(const char *path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t n = 0;
  ssize_t r;
  while (n < sizeof buf - 1 && (r = read(fd, buf + n, sizeof buf - 1 - n)) > 0) n += (size_t)r;
  close(fd);
  buf[n] = '\0';
  return n;
}

/* Sums every number on every line, the way a parser has to look at each field. */
static unsigned long long parse_numbers(void) {
  unsigned long long sum = 0;
  for (char *p = buf; *p;) {
    if (*p >= '0' && *p <= '9') {
      char *end;
      sum += strtoull(p, &end, 10);
      p = end;
    } else {
      ++p;
    }
  }
  return sum;
}

static unsigned long long cycle(void) {
  static const char *const files[] = {"/proc/stat",      "/proc/meminfo", "/proc/loadavg",
                                      "/proc/diskstats", "/proc/net/dev", "/proc/vmstat"};
  unsigned long long sum = 0;
  for (size_t i = 0; i < sizeof files / sizeof files[0]; ++i) {
    if (slurp(files[i]) > 0) sum += parse_numbers();
  }
  return sum;
}

static int run(long seconds) {
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  volatile unsigned long long sink = 0;
  for (long i = 0; i < seconds; ++i) {
    sink += cycle();
    next.tv_sec += 1;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL) == EINTR) {
    }
  }
  (void)sink;
  return 0;
}

static int cpu(int argc, char **argv) {
  for (int i = 0; i < argc; ++i) {
    const pid_t pid = (pid_t)atol(argv[i]);
    /* The process-wide CPU clock of another process (clock_getcpuclockid's encoding). */
    const clockid_t clock = (clockid_t)((~(unsigned)pid << 3) | 2);
    struct timespec t;
    if (clock_gettime(clock, &t) != 0) {
      printf("-1\n");
      continue;
    }
    printf("%lld\n", (long long)t.tv_sec * 1000000000LL + t.tv_nsec);
  }
  return 0;
}

int main(int argc, char **argv) {
  if (argc >= 3 && strcmp(argv[1], "run") == 0) return run(atol(argv[2]));
  if (argc >= 3 && strcmp(argv[1], "cpu") == 0) return cpu(argc - 2, argv + 2);
  fprintf(stderr, "usage: floor run SECONDS | floor cpu PID...\n");
  return 2;
}
