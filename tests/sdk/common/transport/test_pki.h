#pragma once

// A certificate authority made in the test, and the certificates it issues (EC P-256, PEM):
// devcloud's.

#include "tools/devcloud/pki.h"

namespace senlo::common::testing {

using KeyPair = devcloud::KeyPair;
using TestCa = devcloud::Ca;

}  // namespace senlo::common::testing
