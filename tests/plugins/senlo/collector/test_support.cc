/*
 * Implements ProcTree: the constructor points HOST_PROC at a new temporary directory, and
 * CopyFixture copies a named proc fixture over it recursively.
 */
#include "tests/plugins/senlo/collector/test_support.h"

#include <filesystem>

namespace senlo::plugin::collector {

ProcTree::ProcTree() { env.Set("HOST_PROC", dir.path().string()); }

void ProcTree::CopyFixture(const std::string& name) const {
  std::filesystem::copy(testing::FixturesDir() / "proc" / name, dir.path(),
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

}  // namespace senlo::plugin::collector
