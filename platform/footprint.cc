#include "platform/footprint.h"

#include <link.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string_view>

namespace senlo::platform {

void LimitMallocArenas() {
  mallopt(M_ARENA_MAX, 1);  // NOLINT(concurrency-mt-unsafe): called by main before any other thread starts.
}

namespace {

struct Release {
  uintptr_t page = 0;
  size_t advised = 0;
};

// Runs under the loader's lock, so no library is mapped or unmapped meanwhile: every range
// advised is still the segment named by the headers.
int ReleaseObject(dl_phdr_info* info, size_t, void* data) {
  auto* release = static_cast<Release*>(data);
  // The vDSO is the kernel's, not a file mapping.
  if (info->dlpi_name != nullptr && std::string_view(info->dlpi_name).starts_with("linux-vdso")) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    // Writable segments hold data and, until start-up ends, the relocated read-only data
    // (RELRO) too: their pages are private copies that must stay.
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) != 0) continue;
    const uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
    const uintptr_t end = begin + ph.p_memsz;
    // Only whole pages of the segment: a page it shares with a neighbour is kept.
    const uintptr_t first = (begin + release->page - 1) & ~(release->page - 1);
    const uintptr_t last = end & ~(release->page - 1);
    if (last <= first) continue;
    // The loader gives segments as addresses; the pointer only goes to the kernel.
    void* const start = reinterpret_cast<void*>(first);  // NOLINT(performance-no-int-to-ptr)
    if (::madvise(start, last - first, MADV_DONTNEED) == 0) {
      release->advised += last - first;
    }
  }
  return 0;
}

}  // namespace

size_t ReleaseStartupPages() {
  Release release{.page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE))};
  dl_iterate_phdr(&ReleaseObject, &release);
  return release.advised;
}

}  // namespace senlo::platform
