#include <kestrel/archive/MCLT_LibFileDesc.hpp>

// Every operation of the slot is its compiler-made default; this source keeps
// the header's class paired with a source as the library's layout has it.
