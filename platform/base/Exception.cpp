#include "base/Exception.h"

namespace vindral {} // namespace vindral
