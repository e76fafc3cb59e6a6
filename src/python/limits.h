// Every limit of the python layer, with the reason for its value.
#pragma once

#include <cstddef>

namespace zelkor::python {

// Items reserved up front from a sequence argument's reported length; longer sequences grow as
// they are read. A __len__ that overstates the length must not make the binder reserve memory
// the items never fill; real calls pass far fewer documents or targets.
inline constexpr size_t kMaxSequenceReserve = size_t{1} << 16;

}  // namespace zelkor::python
