#pragma once

// Every public class of the kestrel library.

#include <kestrel/archive/MCLT_LibFileDesc.hpp>
#include <kestrel/archive/MCLT_LibFileTable.hpp>
#include <kestrel/archive/MCTT_TarFile.hpp>
#include <kestrel/platform/converters.hpp>
#include <kestrel/platform/path.hpp>
#include <kestrel/platform/ustring.hpp>
