#pragma once

// Every public class of the kestrel library.

#include <kestrel/adapter/MTlibraryStream.hpp>
#include <kestrel/archive/MCLT_LibFileDesc.hpp>
#include <kestrel/archive/MCLT_LibFileTable.hpp>
#include <kestrel/archive/MCTT_TarFile.hpp>
#include <kestrel/platform/path.hpp>
#include <kestrel/platform/ustring.hpp>
#include <kestrel/streams/MCTT_bytestream.hpp>
#include <kestrel/streams/MCTT_iostream.hpp>
