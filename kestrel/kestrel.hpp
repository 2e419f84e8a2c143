#pragma once

// Every public class of the kestrel library.

#include <kestrel/archive/MCLT_LibFileDesc.hpp>
#include <kestrel/archive/MCLT_LibFileTable.hpp>
#include <kestrel/archive/MCTT_TarFile.hpp>
#include <kestrel/platform/converters.hpp>
#include <kestrel/platform/path.hpp>
#include <kestrel/platform/ustring.hpp>
#include <kestrel/streams/CharQueue.hpp>
#include <kestrel/streams/MCTT_bytestream.hpp>
#include <kestrel/streams/MCTT_iostream.hpp>
#include <kestrel/locate/MCLT_TarFileCache.hpp>
#include <kestrel/locate/MCLT_TarFileCacheEntry.hpp>
#include <kestrel/adapter/MTlibraryStream.hpp>
