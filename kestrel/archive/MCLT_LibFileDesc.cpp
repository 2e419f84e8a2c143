#include <kestrel/archive/MCLT_LibFileDesc.hpp>

// Every operation of the slot is compiler-made; nothing more to define here.
